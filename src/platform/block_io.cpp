#include "platform/block_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this == &other) return *this;
  if (IsOpen()) ::close(static_cast<int>(native));
  native = other.native;
  other.native = kNoFile;
  return *this;
}

FileHandle::~FileHandle() {
  if (IsOpen()) ::close(static_cast<int>(native));
}

namespace {

FileHandle OpenWithFlags(const std::string& path, int flags, std::string* error) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0 && error != nullptr) *error = std::strerror(errno);
  return FileHandle(fd);
}

bool SetLock(const FileHandle& file, short type, std::int64_t offset, std::int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  for (;;) {
    if (::fcntl(file.native, F_SETLKW, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

FileHandle OpenForReading(const std::string& path, std::string* error) { return OpenWithFlags(path, O_RDONLY, error); }

FileHandle CreateNewFile(const std::string& path) { return OpenWithFlags(path, O_WRONLY | O_CREAT | O_EXCL, nullptr); }

FileHandle CreateOrTruncateFile(const std::string& path, std::string* error) {
  return OpenWithFlags(path, O_WRONLY | O_CREAT | O_TRUNC, error);
}

std::int64_t RegularFileSize(const FileHandle& file) {
  struct stat info {};
  if (::fstat(file.native, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

std::int64_t ReadBlocks(const FileHandle& file, void* buffer, std::size_t size, std::string* error) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(file.native, out + done, std::min(size - done, kIoBlockBytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (error != nullptr) *error = std::strerror(errno);
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool WriteBlocks(const FileHandle& file, const void* buffer, std::size_t size, std::string* error) {
  return WriteBlocks(file.native, buffer, size, error);
}

bool WriteBlocks(NativeFile fd, const void* buffer, std::size_t size, std::string* error) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(static_cast<int>(fd), in + done, std::min(size - done, kIoBlockBytes));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (error != nullptr) *error = std::strerror(put < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool CloseFile(FileHandle& file) {
  if (!file.IsOpen()) return false;
  int fd = static_cast<int>(file.native);
  file.native = kNoFile;
  return ::close(fd) == 0;
}

bool LockRangeForWriting(const FileHandle& file, std::int64_t offset, std::int64_t length) {
  return SetLock(file, F_WRLCK, offset, length);
}

bool UnlockRange(const FileHandle& file, std::int64_t offset, std::int64_t length) {
  return SetLock(file, F_UNLCK, offset, length);
}
