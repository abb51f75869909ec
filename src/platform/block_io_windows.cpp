#include "platform/block_io.h"

#include <algorithm>

#include "platform/text_windows.h"

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this == &other) return *this;
  if (IsOpen()) CloseHandle(AsHandle(native));
  native = other.native;
  other.native = kNoFile;
  return *this;
}

FileHandle::~FileHandle() {
  if (IsOpen()) CloseHandle(AsHandle(native));
}

namespace {

// Largest amount handed to one ReadFile or WriteFile call (a DWORD count).
constexpr std::size_t kCallBytes = std::min<std::size_t>(kIoBlockBytes, 0x7FFFFFFF);

FileHandle Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, std::string* error) {
  HANDLE handle = CreateFileW(WideFromUtf8(path).c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = LastErrorText();
    return FileHandle();
  }
  return FileHandle(FromHandle(handle));
}

OVERLAPPED RangeStart(std::int64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return where;
}

DWORD Low(std::int64_t length) { return static_cast<DWORD>(static_cast<std::uint64_t>(length)); }
DWORD High(std::int64_t length) { return static_cast<DWORD>(static_cast<std::uint64_t>(length) >> 32); }

}  // namespace

// Other readers are allowed; writers are not, as they are not on Linux.
FileHandle OpenForReading(const std::string& path, std::string* error) {
  return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
}

FileHandle CreateNewFile(const std::string& path) {
  return Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, nullptr);
}

FileHandle CreateOrTruncateFile(const std::string& path, std::string* error) {
  return Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, error);
}

std::int64_t RegularFileSize(const FileHandle& file) {
  if (GetFileType(AsHandle(file.native)) != FILE_TYPE_DISK) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(AsHandle(file.native), &info)) return -1;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
}

std::int64_t ReadBlocks(const FileHandle& file, void* buffer, std::size_t size, std::string* error) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(AsHandle(file.native), out + done, static_cast<DWORD>(std::min(size - done, kCallBytes)), &got,
                  nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) break;
      if (error != nullptr) *error = SystemErrorText(code);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<std::int64_t>(done);
}

bool WriteBlocks(const FileHandle& file, const void* buffer, std::size_t size, std::string* error) {
  return WriteBlocks(file.native, buffer, size, error);
}

bool WriteBlocks(NativeFile file, const void* buffer, std::size_t size, std::string* error) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    if (!WriteFile(AsHandle(file), in + done, static_cast<DWORD>(std::min(size - done, kCallBytes)), &put, nullptr) ||
        put == 0) {
      if (error != nullptr) *error = put == 0 && GetLastError() == ERROR_SUCCESS ? SystemErrorText(ERROR_DISK_FULL)
                                                                                 : LastErrorText();
      return false;
    }
    done += put;
  }
  return true;
}

bool CloseFile(FileHandle& file) {
  if (!file.IsOpen()) return false;
  HANDLE handle = AsHandle(file.native);
  file.native = kNoFile;
  return CloseHandle(handle) != 0;
}

bool LockRangeForWriting(const FileHandle& file, std::int64_t offset, std::int64_t length) {
  OVERLAPPED where = RangeStart(offset);
  return LockFileEx(AsHandle(file.native), LOCKFILE_EXCLUSIVE_LOCK, 0, Low(length), High(length), &where) != 0;
}

bool UnlockRange(const FileHandle& file, std::int64_t offset, std::int64_t length) {
  OVERLAPPED where = RangeStart(offset);
  return UnlockFileEx(AsHandle(file.native), 0, Low(length), High(length), &where) != 0;
}
