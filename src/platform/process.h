// The running process: the path of its own executable and sleeping.
#pragma once

#include <string>

// The executable's path as it was invoked, in UTF-8: `argv0` on Linux; on
// Windows the first element of the process's UTF-16 command line (argv[0]
// there is in the ANSI code page, which cannot hold every name).
std::string InvokedExecutablePath(const char* argv0);

// Absolute path of the running executable (from /proc/self/exe), or the
// empty text when it cannot be read.
std::string RunningExecutablePath();

void SleepMilliseconds(int milliseconds);
