// Reading a large part of a file at a given offset, on several threads side
// by side, each reading its own slice with positioned reads that leave the
// file offset alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/threads.h"

// Reads up to `size` bytes at `offset` into `buffer`, stopping early only at
// end of file; `got` is the number of bytes read.
bool ReadAt(int fd, void* buffer, std::size_t size, std::int64_t offset, std::size_t& got, std::string& reason);

// Reads exactly `size` bytes at `offset` on up to `threads` threads. False
// with the system's reason on a read error, or with `short_file` set when the
// file ends before the last byte.
bool ReadAtOnThreads(int fd, void* buffer, std::int64_t size, std::int64_t offset, int threads, bool& short_file,
                     std::string& reason);
