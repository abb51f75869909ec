// The image writer and a byte-range lock held by another process (fork and
// fcntl: the Linux form).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "image/volume_file.h"
#include "platform/file_system.h"
#include "support/worker_run.h"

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
  EXPECT_TRUE(SaveF2DT(image, path));
  EXPECT_TRUE(FileExists(marker));  // the writer only went on once the lock was free
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadTextFile(path).size(), 18u);
}
