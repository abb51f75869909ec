#include "platform/block_io.h"

#include <algorithm>

#include "platform/native_file.h"
#include "platform/path_windows.h"
#include "platform/text_windows.h"

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this == &other) return *this;
  if (IsOpen()) CloseHandle(AsHandle(native_));
  native_ = other.native_;
  other.native_ = kClosed;
  return *this;
}

FileHandle::~FileHandle() {
  if (IsOpen()) CloseHandle(AsHandle(native_));
}

namespace {

// Largest amount handed to one ReadFile or WriteFile call (a DWORD count).
constexpr std::size_t kCallBytes = std::min<std::size_t>(kIoBlockBytes, 0x7FFFFFFF);

bool Fail(std::string& reason, DWORD error) {
  reason = SystemErrorText(error);
  return false;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(ApiPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A viewer that has the file open without sharing it for writing makes an
// open for writing fail for as long as it reads: the open is tried again for
// about a second before it is given up.
constexpr int kSharingRetries = 50;
constexpr DWORD kSharingRetryMilliseconds = 20;

HANDLE OpenForWritingRetried(const std::string& path, DWORD disposition) {
  for (int attempt = 0;; ++attempt) {
    HANDLE handle =
        OpenPath(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, disposition, FILE_ATTRIBUTE_NORMAL);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kSharingRetries)
      return handle;
    Sleep(kSharingRetryMilliseconds);
  }
}

// Only files on a disk are accepted: a console, a pipe or a device such as
// NUL is refused before anything is read from or written to it.
bool AcceptRegular(HANDLE handle, FileHandle& file, std::string& reason) {
  FileHandle opened = AdoptNative(FromHandle(handle));
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    reason = kNotARegularFile;
    return false;
  }
  file = std::move(opened);
  return true;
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

// Other readers are allowed; writers are not, as the host writes its files
// with no sharing. A device (a pipe, a console, NUL...) is refused before it
// is opened: opening some of them already acts on them.
bool OpenForReading(const std::string& path, FileHandle& file, std::string& reason) {
  file = FileHandle();
  if (IsDevicePath(path) || IsFolder(path)) {
    reason = kNotARegularFile;
    return false;
  }
  HANDLE handle = OpenPath(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (handle == INVALID_HANDLE_VALUE) return Fail(reason, GetLastError());
  return AcceptRegular(handle, file, reason);
}

// Write access only (no DELETE), sharing reads: a viewer that holds the file
// open for reading, as fopen or a .NET FileStream do, does not keep it from
// being written. Deletion is shared too, so that RemoveIfStillNamed can
// remove the file of a failed write while this handle is still open.
bool OpenForWriting(const std::string& path, ExistingFile existing, FileHandle& file, bool& created,
                    std::string& reason) {
  file = FileHandle();
  created = false;
  if (IsDevicePath(path)) {
    reason = kNotARegularFile;
    return false;
  }
  if (IsFolder(path)) return Fail(reason, ERROR_ACCESS_DENIED);
  HANDLE handle = OpenForWritingRetried(path, CREATE_NEW);
  created = handle != INVALID_HANDLE_VALUE;
  if (!created && GetLastError() == ERROR_FILE_EXISTS && existing == ExistingFile::Keep) {
    handle = OpenForWritingRetried(path, OPEN_EXISTING);
  }
  if (handle == INVALID_HANDLE_VALUE) return Fail(reason, GetLastError());
  return AcceptRegular(handle, file, reason);
}

bool TruncateFile(const FileHandle& file, std::string& reason) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(HandleOf(file), start, nullptr, FILE_BEGIN) || !SetEndOfFile(HandleOf(file))) {
    return Fail(reason, GetLastError());
  }
  return true;
}

// Opens the name again with delete access and marks the file for deletion
// only when it is still the open file: whatever has the name meanwhile, only
// this file goes. A viewer that holds it without sharing deletion keeps it.
void RemoveIfStillNamed(const std::string& path, const FileHandle& file) {
  BY_HANDLE_FILE_INFORMATION open{};
  if (!GetFileInformationByHandle(HandleOf(file), &open)) return;
  HANDLE named = OpenPath(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (named == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(named, &info) && info.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
      info.nFileIndexHigh == open.nFileIndexHigh && info.nFileIndexLow == open.nFileIndexLow) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(named, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(named);
}

bool FileSize(const FileHandle& file, std::int64_t& size, std::string& reason) {
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(HandleOf(file), &bytes)) return Fail(reason, GetLastError());
  size = bytes.QuadPart;
  return true;
}

bool ReadBlocks(const FileHandle& file, void* buffer, std::size_t size, std::size_t& got, std::string& reason) {
  auto* out = static_cast<unsigned char*>(buffer);
  got = 0;
  while (got < size) {
    DWORD part = 0;
    if (!ReadFile(HandleOf(file), out + got, static_cast<DWORD>(std::min(size - got, kCallBytes)), &part,
                  nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      return Fail(reason, error);
    }
    if (part == 0) break;
    got += part;
  }
  return true;
}

bool WriteBlocks(const FileHandle& file, const void* buffer, std::size_t size, std::string& reason) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    if (!WriteFile(HandleOf(file), in + done, static_cast<DWORD>(std::min(size - done, kCallBytes)), &put, nullptr)) {
      return Fail(reason, GetLastError());
    }
    if (put == 0) return Fail(reason, ERROR_DISK_FULL);
    done += put;
  }
  return true;
}

bool CloseFile(FileHandle& file, std::string& reason) {
  if (!file.IsOpen()) return Fail(reason, ERROR_INVALID_HANDLE);
  HANDLE handle = AsHandle(NativeFileAccess::Release(file));
  return CloseHandle(handle) != 0 || Fail(reason, GetLastError());
}

bool SyncFileData(const FileHandle& file, std::string& reason) {
  return FlushFileBuffers(HandleOf(file)) != 0 || Fail(reason, GetLastError());
}

bool SyncFolderOf(const std::string&, std::string&) { return true; }

bool LockRangeForWriting(const FileHandle& file, std::int64_t offset, std::int64_t length, std::string& reason) {
  OVERLAPPED where = RangeStart(offset);
  if (LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, Low(length), High(length), &where)) return true;
  return Fail(reason, GetLastError());
}

bool UnlockRange(const FileHandle& file, std::int64_t offset, std::int64_t length, std::string& reason) {
  OVERLAPPED where = RangeStart(offset);
  if (UnlockFileEx(HandleOf(file), 0, Low(length), High(length), &where)) return true;
  return Fail(reason, GetLastError());
}
