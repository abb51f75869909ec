// Sequential file access in large blocks: an owned file descriptor, opening
// for reading or writing, whole-buffer reads and checked writes, and the
// byte-range write lock that guards a file while it is being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The system's own handle of an open file, only looked into by src/platform/:
// a descriptor on Linux, a HANDLE on Windows. kNoFile is neither.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

// An open file, closed when the handle is destroyed.
struct FileHandle {
  NativeFile native = kNoFile;
  FileHandle() = default;
  explicit FileHandle(NativeFile opened) : native(opened < 0 ? kNoFile : opened) {}
  FileHandle(FileHandle&& other) noexcept : native(other.native) { other.native = kNoFile; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  bool IsOpen() const { return native != kNoFile; }
};

// Largest amount handed to one read() or write() call.
inline constexpr std::size_t kIoBlockBytes = std::size_t{64} << 20;

// Opens an existing file for reading. On failure the handle is closed and
// `error` (when given) holds the system's reason.
FileHandle OpenForReading(const std::string& path, std::string* error = nullptr);
// Creates a file that must not exist yet (atomic refusal of an existing one).
FileHandle CreateNewFile(const std::string& path);
// Creates a file or truncates an existing one.
FileHandle CreateOrTruncateFile(const std::string& path, std::string* error = nullptr);

// Size in bytes of the open file, or -1 (also for anything but a regular file).
std::int64_t RegularFileSize(const FileHandle& file);

// Reads up to `size` bytes, in blocks, stopping early only at end of file.
// Returns the number of bytes read, or -1 on a read error.
std::int64_t ReadBlocks(const FileHandle& file, void* buffer, std::size_t size, std::string* error = nullptr);
// Writes all `size` bytes in blocks. A short or failed write returns false.
bool WriteBlocks(const FileHandle& file, const void* buffer, std::size_t size, std::string* error = nullptr);
// The same for a file that another owner closes.
bool WriteBlocks(NativeFile file, const void* buffer, std::size_t size, std::string* error = nullptr);
// Closes the file and reports whether the close succeeded (a failed close can
// mean lost written data).
bool CloseFile(FileHandle& file);

// Takes an exclusive lock over [offset, offset + length), waiting for it.
bool LockRangeForWriting(const FileHandle& file, std::int64_t offset, std::int64_t length);
bool UnlockRange(const FileHandle& file, std::int64_t offset, std::int64_t length);

// Reads a whole file into `content`. Other readers are not disturbed.
bool ReadWholeFile(const std::string& path, std::string& content);
// Writes `content` as the whole file, replacing any previous one.
bool WriteWholeFile(const std::string& path, const std::string& content);
