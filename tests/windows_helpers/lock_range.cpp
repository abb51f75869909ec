// Plays a Windows host that reads a file and locks part of it:
// lock_range PATH LENGTH MILLISECONDS MARKER opens PATH for reading (sharing
// it with everybody), locks bytes 0 .. LENGTH - 1 exclusively, prints "locked", holds the lock for
// MILLISECONDS, creates the file MARKER and exits, which releases the lock.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  OVERLAPPED start{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)), 0, &start)) {
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  HANDLE marker = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return marker == INVALID_HANDLE_VALUE ? 1 : 0;
}
