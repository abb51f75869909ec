// The worker's two output streams: progress lines on standard output, each
// flushed at once so the host sees it as soon as it is printed, and one-line
// errors on standard error.
#pragma once

#include <string_view>

void PrintLine(std::string_view line);
void PrintErrorLine(std::string_view line);
