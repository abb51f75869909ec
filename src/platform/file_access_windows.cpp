#include "platform/file_access.h"

#include "platform/text_windows.h"

// An open with no sharing fails while any other handle with data access is
// open, by any process and whoever owns the file: the test is exact, and no
// watch is needed.
bool StartFileOpenWatch(const std::string&, FileOpenWatch& watch, std::string& reason) {
  watch = FileOpenWatch{};
  reason = "not needed on Windows";
  return false;
}

void StopFileOpenWatch(FileOpenWatch& watch) { watch = FileOpenWatch{}; }

void UpdateFileOpenWatch(FileOpenWatch&) {}

bool FileIsAccessible(const std::string& fn) {
  HANDLE handle =
      CreateFileW(WideFromUtf8(fn).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk;
}

bool FileIsAccessible(const std::string& fn, FileOpenWatch&) { return FileIsAccessible(fn); }
