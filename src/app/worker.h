// The worker's life: start-up (parameter file, volume, histogram) and the
// watch loop that runs a segmentation pass on every change of the parameter
// file.
#pragma once

#include <functional>
#include <string>

#include "platform/change_key.h"
#include "platform/file_access.h"

// Exit codes of the process.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNoParameterFile = -1;
inline constexpr int kExitMalformedParameterFile = -2;
inline constexpr int kExitVolumeNotLoaded = -3;
inline constexpr int kExitVolumeNotWritten = -4;

// What the watch loop keeps from one poll to the next.
struct WatchState {
  FileChangeKey last_key;  // the key of the file as the last pass read it
  bool first_pass = true;
  FileOpenWatch opens;     // where the exclusive-open test needs it
  // Runs between the first key read and the exclusive-open test; tests use it
  // to widen that window.
  std::function<void()> after_key_read;
};

// At one poll: whether a pass runs now. The first pass runs at once; later
// ones when the file is a regular file whose key differs from the last one
// and that nobody else has open. The key is read again once that test has
// passed and recorded for the pass, so a rewrite that ends between the two
// reads runs one pass, not two.
bool PassIsDue(const std::string& path, WatchState& state);

// Runs the worker whose executable was invoked as `invoked` (argv[0]).
// Returns the exit code; while it watches it does not return.
int RunWorker(const std::string& invoked);
