#include "app/worker.h"

#include <cstdlib>
#include <optional>

#include "app/console.h"
#include "app/parameter_file.h"
#include "app/parameter_location.h"
#include "app/segmentation_pass.h"
#include "image/containers.h"
#include "image/held_volume.h"
#include "platform/block_io.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

constexpr int kPollMilliseconds = 200;

// Polls the parameter file and runs a pass whenever one is due.
int WatchParameterFile(WatchState& state, const F3DTModel<unsigned char>& volume, const VolumeHistogram& histogram,
                       const ProtectedFiles& files) {
  for (;;) {
    if (PassIsDue(state)) {
      std::optional<int> exit_code = RunSegmentationPass(state.document, volume, histogram, files);
      if (exit_code) return *exit_code;
    }
    SleepMilliseconds(kPollMilliseconds);
  }
}

}  // namespace

std::optional<int> StartWatch(const std::string& path, WatchState& state, std::string& warning) {
  StartWatchingFile(path, state.file, warning);
  WatchedFileContent content;
  std::string reason;
  if (!FileExists(path) || !ReadWatchedFile(state.file, content, reason)) return kExitNoParameterFile;
  if (!ParseParameterDocument(content.bytes, state.document)) return kExitMalformedParameterFile;
  state.last_key = content.key;
  state.first_pass = true;
  return std::nullopt;
}

bool PassIsDue(WatchState& state) {
  WatchedFileContent content;
  const bool changed = PollWatchedFile(state.file, state.last_key, content) == WatchedFileAnswer::Changed;
  if (changed) state.last_key = content.key;
  const bool parsed = changed && ParseParameterDocument(content.bytes, state.document);
  // The first pass runs whatever the poll says: on what the host wrote since
  // start-up once it is done writing, otherwise on the document of start-up.
  if (state.first_pass) {
    state.first_pass = false;
    return true;
  }
  return parsed;
}

int RunWorker(const std::string& invoked) {
  const std::string path = ParameterFilePath(invoked, RunningExecutablePath());
  WatchState state;
  std::string warning;
  if (const std::optional<int> refused = StartWatch(path, state, warning)) return *refused;
  if (!warning.empty()) PrintErrorLine(warning);
  const std::string in = ReadTextParameter(state.document, "IN");

  PrintLine("Load volume image.");
  HeldVolume held;
  VolumeHistogram histogram{};
  std::string reason;
  HeldVolumeOptions options;
  // A host that opens IN for writing has it copied first; if that cannot be
  // done in time, no later result could be trusted to be of the volume
  // loaded.
  options.view.on_lost = [in](const std::string& why) {
    PrintErrorLine("Cannot keep volume image \"" + in + "\" as it was loaded: " + why + ".");
    std::_Exit(kExitVolumeNotLoaded);
  };
  if (!LoadHeldVolume(in, held, histogram, reason, options)) {
    PrintErrorLine("Cannot load volume image \"" + in + "\": " + reason + ".");
    return kExitVolumeNotLoaded;
  }
  PrintLine("Segmentation.");
  return WatchParameterFile(state, held.volume, histogram, ProtectedFiles{path, in, RunningExecutablePath()});
}
