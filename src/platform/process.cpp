#include "platform/process.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

std::string InvokedExecutablePath(const char* argv0) { return argv0 != nullptr ? argv0 : ""; }

std::string RunningExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

void SleepMilliseconds(int milliseconds) {
  struct timespec remaining {};
  remaining.tv_sec = milliseconds / 1000;
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
