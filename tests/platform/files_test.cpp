#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/block_io.h"
#include "platform/change_key.h"
#include "platform/file_access.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace {

void SetModificationTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(FileAccess, OnlyAClosedExistingFileIsAccessible) {
  std::string reason;
  TempDir dir;
  std::string path = dir / "p.xml";
  EXPECT_FALSE(FileIsAccessible(path));
  ASSERT_TRUE(WriteWholeFile(path, "<a/>", reason));
  EXPECT_TRUE(FileIsAccessible(path));
  for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FileIsAccessible(path)) << flags;
    ::close(fd);
  }
  EXPECT_TRUE(FileIsAccessible(path));
}

TEST(ChangeKey, AnyDifferenceOfTimeSizeOrIdentityIsAChange) {
  std::string reason;
  TempDir dir;
  std::string path = dir / "p.xml";
  EXPECT_FALSE(GetFileChangeKey(path).exists);
  ASSERT_TRUE(WriteWholeFile(path, "<a/>", reason));
  SetModificationTime(path, 1700000000, 3000000);
  FileChangeKey first = GetFileChangeKey(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(GetFileChangeKey(path), first);

  // Same minute, second and millisecond one hour later.
  SetModificationTime(path, 1700000000 + 3600, 3000000);
  EXPECT_NE(GetFileChangeKey(path), first);
  // One nanosecond apart.
  SetModificationTime(path, 1700000000, 3000001);
  EXPECT_NE(GetFileChangeKey(path), first);
  // Same time, other size.
  ASSERT_TRUE(WriteWholeFile(path, "<ab/>", reason));
  SetModificationTime(path, 1700000000, 3000000);
  EXPECT_NE(GetFileChangeKey(path), first);
  // Same time and size, another file put in its place.
  ASSERT_TRUE(WriteWholeFile(dir / "q.xml", "<a/>", reason));
  SetModificationTime(dir / "q.xml", 1700000000, 3000000);
  ASSERT_EQ(::rename((dir / "q.xml").c_str(), path.c_str()), 0);
  EXPECT_NE(GetFileChangeKey(path), first);
}

TEST(FileSystem, ExistenceDeletionAndDate) {
  std::string reason;
  TempDir dir;
  std::string path = dir / "f";
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(dir.path.string()));
  ASSERT_TRUE(WriteWholeFile(path, "x", reason));
  EXPECT_TRUE(FileExists(path));
  SetModificationTime(path, 1700000000, 123456789);
  FileDate date = GetFileDate(path);
  EXPECT_EQ(date.millisecond, 123);
  EXPECT_GE(date.year, 2023);
  EXPECT_TRUE(RemoveFile(path, reason));
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(RemoveFile(path, reason));
  FileDate now = GetFileDate(path);  // missing: the current date
  EXPECT_GE(now.year, 2024);
}
