#include "platform/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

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
