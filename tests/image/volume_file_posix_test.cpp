// The file routines where Linux decides: a byte-range lock held by another
// process (fork and fcntl), special files, and the file size limit.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "image/volume_file.h"
#include "platform/file_system.h"
#include "support/special_files.h"
#include "support/worker_run.h"

namespace {

void FillVolume(F3DTModel<unsigned char>& volume, std::int64_t W, std::int64_t H, std::int64_t Z) {
  Resize(volume, W, H, Z);
  for (std::int64_t i = 0; i < volume.Count(); ++i) volume(i) = static_cast<unsigned char>(i * 37 + 11);
}

}  // namespace

TEST(VolumeFile, ImageWriterWaitsForTheByteRangeLockOfAnotherProcess) {
  TempDir dir;
  std::string path = dir / "i.f2dt";
  std::string marker = dir / "released";
  WriteTextFile(path, std::string(18, '\0'));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds a write lock over the image's bytes, then leaves a marker and
    // exits, which releases the lock.
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 18;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    ::usleep(300000);
    int made = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
    _exit(made >= 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  for (int i = 0; i < 6; ++i) image(i) = static_cast<unsigned char>(i);
  std::string reason;
  EXPECT_TRUE(SaveF2DT(image, path, reason)) << reason;
  EXPECT_TRUE(FileExists(marker));  // the writer only went on once the lock was free
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadTextFile(path).size(), 18u);
}

TEST(VolumeFile, FilesThatAreNotRegularAreNeitherReadNorWritten) {
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 2, 2, 2);
  F2DTModel<unsigned char> image;
  Resize(image, 3, 2);
  for (const SpecialCase& c : SpecialCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "special";
    if (!MakeSpecialFile(c.kind, path)) continue;
    const std::pair<const char*, std::function<bool(std::string&)>> routines[] = {
        {"LoadF3DT", [&](std::string& reason) {
           F3DTModel<unsigned char> loaded;
           return LoadF3DT(path, loaded, reason);
         }},
        {"block writer", [&](std::string& reason) { return SaveF3DT(volume, path, reason); }},
        {"streamed writer", [&](std::string& reason) { return SaveF3DT(volume, path, reason, 1); }},
        {"SaveF2DT", [&](std::string& reason) { return SaveF2DT(image, path, reason); }},
    };
    for (const auto& [name, routine] : routines) {
      SCOPED_TRACE(name);
      std::string reason;
      EXPECT_FALSE(routine(reason));
      EXPECT_EQ(reason, "not a regular file");
      EXPECT_TRUE(IsSpecialFile(c.kind, path));
    }
  }
}

TEST(VolumeFile, WriteStoppedByTheFileSizeLimitLeavesNoPartialFile) {
  F3DTModel<unsigned char> volume;
  FillVolume(volume, 64, 64, 4);
  F2DTModel<unsigned char> image;
  Resize(image, 100, 50);
  const std::pair<const char*, std::function<bool(const std::string&, std::string&)>> writers[] = {
      {"block writer", [&](const std::string& path, std::string& reason) { return SaveF3DT(volume, path, reason); }},
      {"streamed writer",
       [&](const std::string& path, std::string& reason) { return SaveF3DT(volume, path, reason, 1); }},
      {"SaveF2DT", [&](const std::string& path, std::string& reason) { return SaveF2DT(image, path, reason); }},
  };
  for (const auto& [name, writer] : writers) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(name) + (existing ? " over an existing file" : ""));
      TempDir dir;
      const std::string path = dir / "out";
      if (existing) WriteTextFile(path, std::string(10, '\x07'));
      const pid_t child = fork();
      if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        const bool written = writer(path, reason);
        _exit(written ? 1 : reason == "File too large" ? 0 : reason == "File exists" ? 3 : 2);
      }
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      if (WEXITSTATUS(status) == 3) {
        EXPECT_EQ(ReadTextFile(path), std::string(10, '\x07')) << "the block writer refuses an existing file untouched";
        continue;
      }
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_FALSE(std::filesystem::exists(path)) << "a partial file is left";
    }
  }
}
