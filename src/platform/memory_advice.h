// Advice to the system about how a large block of memory will be used.
#pragma once

#include <cstddef>

// Asks for large pages behind the whole pages of [data, data + size), so that
// filling a large buffer for the first time takes few page faults. Only
// advice: nothing changes where the system ignores it.
void AdviseLargePages(void* data, std::size_t size);
