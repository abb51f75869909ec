// The worker's two output streams: progress lines on standard output, each
// flushed at once so the host sees it as soon as it is printed, and one-line
// errors on standard error.
#pragma once

#include <string_view>

void PrintLine(std::string_view line);
// The beginning of a long standard output line that PrintLine then ends.
void PrintPartOfLine(std::string_view part);
// Control characters in `line` are shown as \xNN, so it stays one line.
void PrintErrorLine(std::string_view line);
