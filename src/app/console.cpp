#include "app/console.h"

#include <cstdio>
#include <string>

namespace {

void WriteLine(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// The line with its control characters shown as \xNN: a path from the
// parameter file may hold a line break, and an error must stay one line.
std::string OnOneLine(std::string_view line) {
  std::string shown;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02x", byte);
    shown += code;
  }
  return shown;
}

}  // namespace

void PrintLine(std::string_view line) { WriteLine(stdout, line); }
void PrintPartOfLine(std::string_view part) { std::fwrite(part.data(), 1, part.size(), stdout); }
void PrintErrorLine(std::string_view line) { WriteLine(stderr, OnOneLine(line)); }
