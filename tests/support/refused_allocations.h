// For the test executables that link refused_allocations.cpp: under the
// sanitizers their allocator returns null for any single allocation above
// 2 MiB (instead of ending the process), and operator new turns that refusal
// into bad_alloc, as it does in the builds we ship.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VOLSEG_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define VOLSEG_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOLSEG_ASAN 1
#endif
#endif

// Whether allocations are capped in this build, and the variable that passes
// the sanitizer's options on to a process the test starts.
#if defined(VOLSEG_ASAN)
inline constexpr bool kCappedAllocations = true;
inline constexpr const char* kSanitizerOptions = "ASAN_OPTIONS";
#elif defined(VOLSEG_TSAN)
inline constexpr bool kCappedAllocations = true;
inline constexpr const char* kSanitizerOptions = "TSAN_OPTIONS";
#else
inline constexpr bool kCappedAllocations = false;
inline constexpr const char* kSanitizerOptions = "ASAN_OPTIONS";
#endif
