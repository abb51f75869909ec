#include "run/worker_stream.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "app/console.h"
#include "app/pass_parameters.h"
#include "app/threshold_cache.h"
#include "app/threshold_table.h"
#include "common/plane_gatherer.h"
#include "formats/chunk_reader.h"
#include "image/containers.h"
#include "image/threshold.h"
#include "image/volume_file.h"
#include "run/run_failure.h"
#include "run/worker_classes.h"

namespace {

PassParameters ParametersOf(const RunOptions& options) {
  PassParameters parameters;
  parameters.Critere = options.criterion;
  parameters.type = options.scheme;
  parameters.nbclasse = static_cast<int>(options.classes);
  parameters.nbclasseauto = options.automatic ? "true" : "false";
  return parameters;
}

// The worker's table, its lines printed as the worker prints them and the
// preview written where the worker writes it (before the volume); nothing
// when the clustering branch refused the class count.
std::optional<std::vector<int>> WorkerTable(const std::array<std::int64_t, 256>& histogram, const RunOptions& options,
                                            const std::function<void(const FDTModel<unsigned char>&)>& write_preview) {
  std::vector<int> list;
  if (options.criterion == "Manual") {
    for (double t : options.thresholds) list.push_back(static_cast<int>(t));
    const FDTModel<unsigned char> table = ThresholdTable(list);
    PrintLine(ThresholdLine(table));
    write_preview(table);
    return std::vector<int>(table.data, table.data + table.W);
  }
  const ThresholdOutcome outcome = ComputedCriterionThresholds(histogram, ParametersOf(options));
  if (!outcome) return std::nullopt;
  PrintLine("Segmentation preview completed.");
  const FDTModel<unsigned char> table = ThresholdTable(*outcome);
  write_preview(table);
  PrintLine(ThresholdLine(table));
  return std::vector<int>(table.data, table.data + table.W);
}

}  // namespace

int StreamLikeTheWorker(const FieldInfo& info, const RunOptions& options, const OutputSpace& space,
                        const StreamingBudget& budget, Progress& progress, std::vector<int>& worker_table) {
  const std::int64_t total = info.W * info.H * info.Z;
  const std::int64_t piece = std::clamp<std::int64_t>(options.piece > 0 ? options.piece : budget.bytes / 2, 1, total);
  std::vector<unsigned char> values(static_cast<std::size_t>(piece));
  std::vector<unsigned char> mapped(static_cast<std::size_t>(piece));
  PrintLine("Load volume image.");
  ChunkReader reader;
  std::array<std::int64_t, 256> histogram{};
  // The preview's plane, held only when one is written.
  std::optional<PlaneGatherer<unsigned char>> preview;
  if (!options.preview.empty())
    preview.emplace(info.W, info.H, info.Z, static_cast<int>(options.axis), options.plane);
  try {
    OpenChunks(info, reader, budget.threads);
    BeginStep(progress, "counting " + options.in);
    for (std::int64_t at = 0; at < total; at += piece) {
      const std::int64_t count = std::min(piece, total - at);
      ReadChunk(reader, values.data(), count);
      for (std::int64_t i = 0; i < count; ++i) ++histogram[values[static_cast<std::size_t>(i)]];
      if (preview) preview->Take(values.data(), at, count);
      ShowProgress(progress, at + count, total);
    }
    EndStep(progress);
  } catch (const FieldError& error) {
    throw RunFailure(kExitInputNotLoaded, options.in + ": " + error.what());
  }
  PrintLine("Segmentation.");
  PrintLine("Preview image extraction.");
  PrintLine("Segmentation.");
  bool preview_failed = false;
  const auto write_preview = [&](const FDTModel<unsigned char>& table) {
    if (!preview) return;
    const LevelLookup drawn = MakeLevelLookup(table, 0, nullptr);
    F2DTModel<unsigned char> image;
    Resize(image, static_cast<int>(preview->columns), static_cast<int>(preview->rows));
    for (std::size_t i = 0; i < preview->pixels.size(); ++i) image.data[i] = drawn[preview->pixels[i]];
    std::string reason;
    // As the worker: the preview is never written over the volume read.
    const bool input = IsFileOfVolume(info, options.preview);
    if (input) reason = "it is the input volume";
    if (input || !SaveF2DT(image, options.preview, reason)) {
      PrintErrorLine("Cannot write preview image \"" + options.preview + "\": " + reason + ".");
      preview_failed = true;
    }
  };
  const std::optional<std::vector<int>> table = WorkerTable(histogram, options, write_preview);
  if (!table) return kExitNothingWritten;
  worker_table = *table;
  PrintLine("Save volume image.");
  // F3DT gets the worker's grey levels, the formats of the field the class indices.
  FDTModel<unsigned char> model;
  Resize(model, static_cast<int>(table->size()));
  std::copy(table->begin(), table->end(), model.data);
  const LevelLookup lookup = FormatOf(options.out) == Format::F3DT ? MakeLevelLookup(model, 0, nullptr)
                                                                    : ClassOfLevel(*table);
  try {
    VolumeOutput output;
    BeginVolumeOutput(options.out, info.W, info.H, info.Z, space, output);
    RewindChunks(reader);
    BeginStep(progress, "labelling " + options.in + " into " + options.out);
    for (std::int64_t at = 0; at < total; at += piece) {
      const std::int64_t count = std::min(piece, total - at);
      try {
        ReadChunk(reader, values.data(), count);
      } catch (const FieldError& error) {
        throw RunFailure(kExitInputNotLoaded, options.in + ": " + error.what());
      }
      ApplyLevelLookupOnThreads(lookup, values.data(), mapped.data(), count, budget.threads);
      WriteVolumeOutput(output, mapped.data(), count);
      ShowProgress(progress, at + count, total);
    }
    std::vector<std::string> warnings;
    CommitVolumeOutput(output, warnings);
    EndStep(progress);
  } catch (const FieldError& error) {
    throw RunFailure(kExitOutputNotWritten, options.out + ": " + error.what());
  }
  return preview_failed ? kExitPreviewNotWritten : 0;
}
