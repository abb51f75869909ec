#include "platform/file_access.h"

#include "platform/text_windows.h"

// An open with no sharing fails while any other handle with data access is
// open, so success means nobody else has the file open.
bool FileIsAccessible(const std::string& fn) {
  HANDLE handle =
      CreateFileW(WideFromUtf8(fn).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}
