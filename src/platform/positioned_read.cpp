#include "platform/positioned_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/block_io.h"

namespace {

// Below this many bytes per thread, starting a thread costs more than it saves.
constexpr std::int64_t kLeastBytesPerThread = std::int64_t{8} << 20;
// Slices start on 2 MiB boundaries of the file part, the size of a large page.
constexpr std::int64_t kSliceAlignment = std::int64_t{2} << 20;

}  // namespace

bool ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset, std::size_t& got, std::string& reason) {
  auto* out = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, std::min(size - got, kIoBlockBytes), static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAtOnThreads(int fd, void* buffer, std::int64_t size, std::int64_t offset, int threads, bool& short_file,
                     std::string& reason) {
  const int parts = ThreadsFor(size, kLeastBytesPerThread, threads);
  std::atomic<bool> ended_early{false};
  std::mutex failure_guard;
  std::string failure;
  RunOnThreads(parts, [&](int index) {
    const Slice slice = EvenSlice(size, parts, index, kSliceAlignment);
    const auto length = static_cast<std::size_t>(slice.last - slice.first);
    std::size_t got = 0;
    std::string why;
    if (!ReadAt(fd, static_cast<unsigned char*>(buffer) + slice.first, length, offset + slice.first, got, why)) {
      const std::lock_guard<std::mutex> lock(failure_guard);
      if (failure.empty()) failure = why;
      return;
    }
    if (got < length) ended_early = true;
  });
  short_file = ended_early && failure.empty();
  if (!failure.empty()) reason = failure;
  return failure.empty() && !ended_early;
}
