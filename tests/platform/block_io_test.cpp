// Block I/O as every system does it: a failed write's file removed through
// its name while it is still open for writing.
#include <gtest/gtest.h>

#include <string>

#include "platform/block_io.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

// A write that fails removes the file it was writing, made by it or found
// there, through the name while the writing handle is still open.
TEST(BlockIo, FileBeingWrittenIsRemovedThroughItsName) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    TempDir dir;
    std::string reason;
    const std::string path = dir / "out.f2dt";
    if (existed) {
      ASSERT_TRUE(WriteWholeFile(path, "older", reason));
    }
    FileHandle file;
    bool created = false;
    ASSERT_TRUE(OpenForWriting(path, ExistingFile::Keep, file, created, reason)) << reason;
    EXPECT_EQ(created, !existed);
    ASSERT_TRUE(WriteBlocks(file, "part", 4, reason)) << reason;
    RemoveIfStillNamed(path, file);
    EXPECT_TRUE(CloseFile(file, reason)) << reason;
    EXPECT_FALSE(FileExists(path));
  }
}
