#include "platform/memory_advice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void AdviseLargePages(void* data, std::size_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || size == 0) return;
  const auto unit = static_cast<std::uintptr_t>(page);
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + unit - 1) / unit * unit;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / unit * unit;
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
