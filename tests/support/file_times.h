// Setting a file's last-write time to the nanosecond, for the Linux tests of
// change keys (a rewrite that keeps the time, or changes only part of it).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

inline void SetModificationTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
