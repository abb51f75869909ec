// Whole-file reads and writes, the same on every system: built on the block
// reads and writes of block_io.
#include <new>
#include <utility>

#include "platform/block_io.h"

bool ReadWholeFile(const std::string& path, std::string& content, std::string& reason) {
  FileHandle file;
  return OpenForReading(path, file, reason) && ReadWholeFile(file, content, reason);
}

bool ReadWholeFile(const FileHandle& file, std::string& content, std::string& reason) {
  std::string text;
  char block[1 << 16];
  for (;;) {
    std::size_t got = 0;
    if (!ReadBlocks(file, block, sizeof block, got, reason)) return false;
    try {
      text.append(block, got);
    } catch (const std::bad_alloc&) {
      reason = "not enough memory";
      return false;
    }
    if (got < sizeof block) break;
  }
  content = std::move(text);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string& reason) {
  FileHandle file;
  bool created = false;
  if (!OpenForWriting(path, ExistingFile::Keep, file, created, reason)) return false;
  const bool written = TruncateFile(file, reason) && WriteBlocks(file, content.data(), content.size(), reason);
  if (!written) RemoveIfStillNamed(path, file);
  return CloseFile(file, reason) && written;
}
