#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/block_io.h"
#include "platform/change_key.h"
#include "platform/file_system.h"
#include "platform/watched_file.h"
#include "support/file_times.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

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

TEST(BlockIo, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
  for (const SpecialCase& c : SpecialCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "special";
    if (!MakeSpecialFile(c.kind, path)) continue;
    std::string reason;
    FileHandle file;
    EXPECT_FALSE(OpenForReading(path, file, reason));
    EXPECT_EQ(reason, "not a regular file");
    std::string content = "kept";
    EXPECT_FALSE(ReadWholeFile(path, content, reason));
    EXPECT_EQ(content, "kept");
    EXPECT_FALSE(WriteWholeFile(path, "x", reason));
    EXPECT_EQ(reason, "not a regular file");
    EXPECT_FALSE(FileIsAccessible(path));
    const FileChangeKey key = GetFileChangeKey(path);
    EXPECT_TRUE(key.exists);
    EXPECT_FALSE(key.regular);
    EXPECT_TRUE(IsSpecialFile(c.kind, path));
  }
}

TEST(FileAccess, WithoutTheLeaseTheFolderWatchStillSeesEveryOpen) {
  // A process that does not own the file may not take a write lease: the
  // test runs as "nobody" on a file owned by root, while this process (the
  // host) opens and closes it step by step.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  const std::string path = dir / "p.xml";
  std::string reason;
  ASSERT_TRUE(WriteWholeFile(path, "<a/>", reason));
  std::filesystem::permissions(dir.path, std::filesystem::perms::all);
  int writer = -1, reader = -1;
  struct Step {
    const char* name;
    std::function<void()> host;
    bool accessible;
  };
  const Step steps[] = {
      {"nobody has it open", [] {}, true},
      {"a writer, half-way", [&] {
         writer = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_EQ(::write(writer, "<a", 2), 2);
       }, false},
      {"and a reader right after it", [&] { reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }, false},
      {"the reader closed", [&] { ::close(reader); }, false},
      {"the writer closed", [&] { ::close(writer); }, true},
  };
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
    WatchedFile watched;
    std::string warning;
    StartWatchingFile(path, watched, warning);
    WatchedFileContent content;
    if (!warning.empty() || !ReadWatchedFile(watched, content, warning)) _exit(101);
    char go = 0;
    for (unsigned char step = 0; step < std::size(steps); ++step) {
      if (::write(to_parent[1], &step, 1) != 1 || ::read(to_child[0], &go, 1) != 1) _exit(102);
      // Against a key that is never the file's: only the writers decide.
      const bool accessible = PollWatchedFile(watched, FileChangeKey{}, content) == WatchedFileAnswer::Changed;
      if (accessible != steps[step].accessible) _exit(step + 1);
    }
    _exit(0);
  }
  ::close(to_parent[1]);  // a child that ended early ends the reads below
  ::close(to_child[0]);
  for (const Step& step : steps) {
    unsigned char ready = 0;
    if (::read(to_parent[0], &ready, 1) != 1) break;
    step.host();
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(to_parent[0]);
  ::close(to_child[1]);
  ASSERT_TRUE(WIFEXITED(status));
  const int failed = WEXITSTATUS(status);
  EXPECT_EQ(failed, 0) << (failed >= 1 && failed <= 5 ? steps[failed - 1].name : "set-up failed");
}
