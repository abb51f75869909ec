#include "app/worker.h"

#include <optional>

#include "app/console.h"
#include "app/parameter_file.h"
#include "app/parameter_location.h"
#include "app/segmentation_pass.h"
#include "image/containers.h"
#include "image/volume_file.h"
#include "image/volume_histogram.h"
#include "platform/change_key.h"
#include "platform/file_access.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

constexpr int kPollMilliseconds = 200;

// Polls the parameter file and runs a pass whenever its change key differs
// from the one of the last pass and nobody else has the file open. The first
// pass runs at once, whatever the state of the file, and takes the first key.
int WatchParameterFile(const std::string& path, ParameterDocument& document, const F3DTModel<unsigned char>& volume,
                       const VolumeHistogram& histogram) {
  FileChangeKey last_key;
  bool first_pass = true;
  for (;;) {
    FileChangeKey key = GetFileChangeKey(path);
    if (first_pass || (key != last_key && FileIsAccessible(path))) {
      first_pass = false;
      LoadParameterDocument(path, document);  // a failed re-load keeps the previous parameters
      last_key = key;
      std::optional<int> exit_code = RunSegmentationPass(document, volume, histogram);
      if (exit_code) return *exit_code;
    }
    SleepMilliseconds(kPollMilliseconds);
  }
}

}  // namespace

int RunWorker(const std::string& invoked) {
  std::string path = ParameterFilePath(invoked, RunningExecutablePath());
  if (!FileExists(path)) return kExitNoParameterFile;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return kExitNoParameterFile;
  ParameterDocument document;
  if (!ParseParameterDocument(bytes, document)) return kExitMalformedParameterFile;
  std::string in = ReadTextParameter(document, "IN");

  PrintLine("Load volume image.");
  F3DTModel<unsigned char> volume;
  VolumeHistogram histogram{};
  std::string reason;
  if (!LoadCountedF3DT(in, volume, histogram, reason)) {
    PrintErrorLine("Cannot load volume image \"" + in + "\": " + reason + ".");
    return kExitVolumeNotLoaded;
  }
  PrintLine("Segmentation.");
  return WatchParameterFile(path, document, volume, histogram);
}
