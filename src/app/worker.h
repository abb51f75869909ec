// The worker's life: start-up (parameter file, volume, histogram) and the
// watch loop that runs a segmentation pass on every change of the parameter
// file.
#pragma once

#include <optional>
#include <string>

#include "app/parameter_file.h"
#include "platform/change_key.h"
#include "platform/watched_file.h"

// Exit codes of the process.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNoParameterFile = -1;
inline constexpr int kExitMalformedParameterFile = -2;
inline constexpr int kExitVolumeNotLoaded = -3;
inline constexpr int kExitVolumeNotWritten = -4;

// What the watch loop keeps from one poll to the next.
struct WatchState {
  WatchedFile file;              // the parameter file as the platform watches it
  FileChangeKey last_key;        // the key of the content the last pass (or start-up) read
  bool first_pass = true;
  ParameterDocument document;    // the parameters of the latest pass
};

// Starts watching the parameter file at `path` and reads it: the document and
// the key of the content read. Returns kExitNoParameterFile or
// kExitMalformedParameterFile when it cannot be used; `warning` as
// StartWatchingFile gives it.
std::optional<int> StartWatch(const std::string& path, WatchState& state, std::string& warning);

// At one poll: whether a pass runs now, with `state.document` holding its
// parameters. The first pass runs at once, on the document of start-up unless
// the host rewrote the file since and has closed it; later ones when the
// file's key differs from the last one and the file is closed by every
// writer. The content is read through the same handle as the test
// and its key is recorded with it: a document that is not well-formed runs
// no pass (the host is not done, or wrote it wrong: its next rewrite changes
// the key), and an open or a read that fails records nothing, so that the
// next poll tries again.
bool PassIsDue(WatchState& state);

// Runs the worker whose executable was invoked as `invoked` (argv[0]).
// Returns the exit code; while it watches it does not return.
int RunWorker(const std::string& invoked);
