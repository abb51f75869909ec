#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool RemoveFile(const std::string& path, std::string& reason) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  reason = std::strerror(errno);
  return false;
}

FileIdentity GetFileIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

FileDate GetFileDate(const std::string& fn) {
  struct timespec when {};
  struct stat info {};
  if (::stat(fn.c_str(), &info) == 0) {
    when = info.st_mtim;
  } else {
    ::clock_gettime(CLOCK_REALTIME, &when);
  }
  struct tm local {};
  ::localtime_r(&when.tv_sec, &local);
  FileDate date;
  date.year = local.tm_year + 1900;
  date.month = local.tm_mon + 1;
  date.day = local.tm_mday;
  date.hour = local.tm_hour;
  date.minute = local.tm_min;
  date.second = local.tm_sec;
  date.millisecond = static_cast<int>(when.tv_nsec / 1000000);
  return date;
}
