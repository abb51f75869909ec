// The running process: the path of its own executable and sleeping.
#pragma once

#include <string>

// Absolute path of the running executable (from /proc/self/exe), or the
// empty text when it cannot be read.
std::string RunningExecutablePath();

void SleepMilliseconds(int milliseconds);
