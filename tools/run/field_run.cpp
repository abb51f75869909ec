#include "run/field_run.h"

#include <algorithm>
#include <cstdio>

#include "common/f3dt_output.h"
#include "common/field_format.h"
#include "formats/chunk_reader.h"
#include "formats/eight_bit_rule.h"
#include "formats/field_writer.h"
#include "image/volume_file.h"
#include "platform/threads.h"
#include "run/native_run.h"
#include "run/run_failure.h"
#include "run/worker_classes.h"
#include "run/worker_stream.h"

namespace {

std::string Gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

bool Rescaled(const FieldInfo& info) {
  const StoredData& data = info.native.data;
  return data.readable && (data.slope != 1.0 || data.intercept != 0.0);
}

// The bytes a run in memory holds per voxel: the values (twice while ITK
// reads them), the labels, a mask; the worker's path holds 8-bit volumes.
double BytesPerVoxel(const FieldRun& run, const RunOptions& options) {
  if (run.worker) return run.opened && run.info.f3dt_code != 300 ? 1.0 + run.info.copies_while_reading : 2.0;
  const double values = static_cast<double>(ElementBytes(ChunkElementType(run.info)));
  const double reading = ReadsInChunks(run.info) ? 1.0 : run.info.copies_while_reading;
  return values * reading + 1.0 + (options.mask.empty() ? 0.0 : 2.0);
}

void Load(FieldRun& run, FieldVolume& volume, const std::string& path) {
  try {
    BeginStep(run.progress, "reading " + path);
    volume = ReadFieldVolume(run.info);
    EndStep(run.progress);
  } catch (const FieldError& error) {
    throw RunFailure(kExitInputNotLoaded, path + ": " + error.what());
  } catch (const std::bad_alloc&) {
    throw RunFailure(kExitInputNotLoaded, path + ": not enough memory for its voxels");
  }
  for (const std::string& warning : volume.info.warnings)
    std::fprintf(stderr, "volseg-run: %s: warning: %s\n", path.c_str(), warning.c_str());
  run.info = volume.info;
}

}  // namespace

OutputSpace SpaceOf(const FieldInfo& info) {
  if (!info.has_geometry) return {};
  return {info.geometry, info.native.space};
}

FieldRun PlanFieldRun(const RunOptions& options) {
  FieldRun run;
  run.progress = MakeProgress("volseg-run", options.progress);
  const MemoryFigures figures = ReadMemoryFigures();
  KeepFewHeapsUnderAddressSpaceLimit(figures);
  run.budget = BudgetFor(figures, AvailableThreads());
  const bool plain_worker = options.mask.empty() && !options.ignore_value && !options.to_8bit;
  try {
    run.info = OpenFieldVolume(options.in);
    run.opened = true;
  } catch (const FieldError& error) {
    // An F3DT that cannot be opened: the worker says why, as it does to a host.
    if (FormatOf(options.in) == Format::F3DT && plain_worker && !options.stream) return run;
    throw RunFailure(kExitInputNotLoaded, options.in + ": " + error.what());
  }
  for (const std::string& warning : run.info.warnings)
    std::fprintf(stderr, "volseg-run: %s: warning: %s\n", options.in.c_str(), warning.c_str());
  const bool eight_bit = ChunkElementType(run.info) == ElementType::UInt8 && !Rescaled(run.info);
  run.worker = options.to_8bit || (eight_bit && options.mask.empty() && !options.ignore_value);
  const double voxels = static_cast<double>(run.info.W) * static_cast<double>(run.info.H) *
                        static_cast<double>(run.info.Z);
  const double needed = voxels * BytesPerVoxel(run, options);
  const std::int64_t available = AvailableBytes(figures);
  // A volume without voxels has no pieces: the whole read says it holds none.
  run.stream = voxels > 0 && (options.stream || (available >= 0 && needed > static_cast<double>(available)));
  if (!run.stream) return run;
  const std::string why = options.stream ? std::string("--stream")
                                         : Gigabytes(needed) + " of memory would be needed, " +
                                               Gigabytes(static_cast<double>(available)) + " is available";
  if (options.to_8bit) throw RunFailure(kExitBadCommandLine, "--to-8bit needs the whole volume in memory (" + why + ")");
  if (!ReadsInChunks(run.info))
    throw RunFailure(options.stream ? kExitBadCommandLine : kExitInputNotLoaded,
                     options.in + ": a " + run.info.kind + " cannot be read in pieces (" + why +
                     "): convert it to .nii, .nrrd or .mha first");
  if (!WritesInPieces(FormatOf(options.out)))
    throw RunFailure(kExitBadCommandLine, options.out + ": a TIFF is written whole (" + why +
                                              "): give OUT another format (.nii, .nii.gz, .nrrd, .mha, .f3dt)");
  return run;
}

std::string PrepareWorkerInput(FieldRun& run, const RunOptions& options, const std::string& job) {
  if (!run.opened || (run.info.f3dt_code == 300 && !options.to_8bit)) return options.in;
  FieldVolume volume;
  Load(run, volume, options.in);
  std::vector<unsigned char> eight(static_cast<std::size_t>(run.info.W * run.info.H * run.info.Z));
  const std::vector<std::string> lines =
      ToEightBit(volume, options.to_8bit.value_or(EightBitRule{}), eight.data());
  if (options.to_8bit)
    for (const std::string& line : lines) std::fprintf(stderr, "volseg-run: %s: %s\n", options.in.c_str(), line.c_str());
  const std::string path = job + "/in.f3dt";
  std::string reason;
  if (!WriteWholeF3DT(path, eight.data(), run.info.W, run.info.H, run.info.Z, reason))
    throw RunFailure(kExitCannotRun, "cannot write the worker's volume in " + job + ": " + reason);
  return path;
}

void FinishWorkerRun(FieldRun& run, const RunOptions& options, const std::string& worker_in,
                     const std::string& worker_out, const std::vector<int>& table, WorkerInputCounts& counted) {
  if (FormatOf(options.out) != Format::F3DT) {
    F3DTModel<unsigned char> drawn;
    std::string reason;
    if (!LoadF3DT(worker_out, drawn, reason))
      throw RunFailure(kExitOutputNotWritten, options.out + ": cannot be written: " + reason);
    const std::array<unsigned char, 256> classes = ClassOfDrawnLevel(table);
    const std::int64_t total = drawn.W * drawn.H * drawn.Z;
    for (std::int64_t i = 0; i < total; ++i) drawn.data[i] = classes[drawn.data[i]];
    try {
      BeginStep(run.progress, "writing " + options.out);
      std::vector<std::string> warnings;
      WriteVolume8(options.out, drawn.data, drawn.W, drawn.H, drawn.Z, SpaceOf(run.info), warnings,
                   [&](std::int64_t done) { ShowProgress(run.progress, done, total); });
      EndStep(run.progress);
      for (const std::string& warning : warnings)
        std::fprintf(stderr, "volseg-run: %s: warning: %s\n", options.out.c_str(), warning.c_str());
    } catch (const FieldError& error) {
      throw RunFailure(kExitOutputNotWritten, options.out + ": " + error.what());
    } catch (const std::bad_alloc&) {
      throw RunFailure(kExitOutputNotWritten, options.out + ": cannot be written: not enough memory");
    }
  }
  ReportWorkerClasses(run, options, worker_in, table, counted);
}

int RunInProcess(FieldRun& run, const RunOptions& options) {
  if (!run.worker) return RunAtOwnDepth(run, options);
  WorkerInputCounts counted;
  CountWorkerInput(run, options, options.in, counted);
  std::vector<int> table;
  const int code = StreamLikeTheWorker(run.info, options, SpaceOf(run.info), run.budget, run.progress, table);
  if (code == kExitNothingWritten) std::fprintf(stderr, "volseg-run: %s\n", RefusedClassesLine(options).c_str());
  // Without the preview the run goes on to its end, as the worker does.
  if (code != 0 && code != kExitPreviewNotWritten) return code;
  ReportWorkerClasses(run, options, options.in, table, counted);
  std::printf("Operation completed.\n");
  std::fflush(stdout);
  return code;
}
