// Whole-file reads and writes, the same on every system: built on the block
// reads and writes of block_io.
#include <utility>

#include "platform/block_io.h"

bool ReadWholeFile(const std::string& path, std::string& content) {
  FileHandle file = OpenForReading(path);
  if (!file.IsOpen()) return false;
  std::string text;
  char block[1 << 16];
  for (;;) {
    std::int64_t got = ReadBlocks(file, block, sizeof block);
    if (got < 0) return false;
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  content = std::move(text);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  FileHandle file = CreateOrTruncateFile(path);
  if (!file.IsOpen()) return false;
  bool written = WriteBlocks(file, content.data(), content.size());
  return CloseFile(file) && written;
}
