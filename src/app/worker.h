// The worker's life: start-up (parameter file, volume, histogram) and the
// watch loop that runs a segmentation pass on every change of the parameter
// file.
#pragma once

#include <string>

// Exit codes of the process.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNoParameterFile = -1;
inline constexpr int kExitMalformedParameterFile = -2;
inline constexpr int kExitVolumeNotLoaded = -3;
inline constexpr int kExitVolumeNotWritten = -4;

// Runs the worker whose executable was invoked as `invoked` (argv[0]).
// Returns the exit code; while it watches it does not return.
int RunWorker(const std::string& invoked);
