/*
 * Segments a scan with thresholds found on a histogram of its own values, and counts and reports
 * on the 8-bit volume when a worker does the segmenting. RunAtOwnDepth opens the scan and the
 * optional mask as Sources, sets the units and the piece size in a Job, and calls Segment with the
 * type of the values. Segment goes over the voxels two or three times through Pass: range if
 * needed, counting, then labelling into OUT; statistics and overlay follow once OUT is committed.
 * For worker runs, CountWorkerInput gathers the counts and the overlay's plane, and
 * ReportWorkerClasses turns them into the same kind of report.
 */
#include "run/native_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "common/field_format.h"
#include "common/overlay.h"
#include "common/plane_gatherer.h"
#include "formats/chunk_reader.h"
#include "formats/volume_output.h"
#include "levels/class_mapping.h"
#include "levels/class_statistics.h"
#include "levels/level_criteria.h"
#include "levels/level_histogram.h"
#include "platform/threads.h"
#include "run/class_report.h"
#include "run/run_failure.h"

namespace {

// 16,777,216 voxels: a volume of 20,000,000 goes in two pieces, the second of 3,222,784.
constexpr std::int64_t kInMemoryPiece = std::int64_t{16} << 20;  // voxels a pass takes at once in memory

// value = slope * stored + intercept: the scan's units of stored integers.
struct Units {
  double slope = 1.0;
  double intercept = 0.0;
  double Of(double stored) const { return slope * stored + intercept; }
  bool identity() const { return slope == 1.0 && intercept == 0.0; }
};

// The voxels of one volume (the scan, or its mask) piece by piece: out of
// memory, or read again from the file for each pass.
struct Source {
  std::string path;
  ElementType type = ElementType::UInt8;
  std::int64_t total = 0;
  bool streamed = false;
  std::shared_ptr<const void> owner;  // in memory: the whole volume
  const unsigned char* whole = nullptr;
  ChunkReader reader;                 // streamed
  std::vector<unsigned char> buffer;  // streamed: the piece handed out
  // Streamed: the next piece, read on a thread of its own while the
  // caller works on the one it was handed.
  std::vector<unsigned char> next;
  // Declared after `reader` and `next`, so it is destroyed before them: the destructor of a future
  // from std::async waits for its thread, which still writes to both. The thread holds a reference
  // to this Source, so the Source must stay where it is while a read is under way.
  std::future<void> reading;
  // First voxel of the piece in `next`, or -1 when nothing usable was read ahead.
  std::int64_t next_first = -1;
};

// Opens `info` as a source: read whole now unless `streamed`. A volume read
// by ITK may know more of itself then (a DICOM series the distance between
// its slices): `info` is brought up to date.
void OpenSource(Source& source, FieldInfo& info, bool streamed, int threads, Progress& progress) {
  source.path = info.path;
  source.total = info.W * info.H * info.Z;
  source.streamed = streamed;
  // The type the pieces will have in memory. Everything later goes by this one, not by
  // `info.type`.
  source.type = ReadsInChunks(info) ? ChunkElementType(info) : info.type;
  try {
    // Streamed, only the reader is made ready here; the voxels come through PieceOf, again for
    // each pass.
    if (streamed) return OpenChunks(info, source.reader, threads);
    BeginStep(progress, "reading " + info.path);
    if (!ReadsInChunks(info)) {
      FieldVolume volume = ReadFieldVolume(info);
      // Only the warnings that the full read added are printed: with one known from the header and
      // three afterwards, those at index 1 and 2.
      for (std::size_t k = info.warnings.size(); k < volume.info.warnings.size(); ++k)
        std::fprintf(stderr, "volseg-run: %s: warning: %s\n", info.path.c_str(), volume.info.warnings[k].c_str());
      info = volume.info;
      source.owner = volume.owner;
      source.whole = static_cast<const unsigned char*>(volume.voxels);
      EndStep(progress);
      return;
    }
    const std::size_t element = ElementBytes(source.type);
    // The array is not zeroed first, which is fine only because the loop below fills all of it.
    auto whole = std::shared_ptr<unsigned char[]>(new unsigned char[static_cast<std::size_t>(source.total) * element]);
    ChunkReader reader;
    OpenChunks(info, reader, threads);
    for (std::int64_t at = 0; at < source.total; at += kInMemoryPiece) {
      const std::int64_t count = std::min(kInMemoryPiece, source.total - at);
      ReadChunk(reader, whole.get() + at * static_cast<std::int64_t>(element), count);
      ShowProgress(progress, at + count, source.total);
    }
    // `whole` is a bare pointer; `owner` is what keeps the memory alive for as long as the Source
    // exists.
    source.owner = whole;
    source.whole = whole.get();
    EndStep(progress);
  } catch (const FieldError& error) {
    throw RunFailure(kExitInputNotLoaded, info.path + ": " + error.what());
  } catch (const std::bad_alloc&) {
    throw RunFailure(kExitInputNotLoaded, info.path + ": not enough memory for its voxels (--stream reads it in pieces)");
  }
}

// Waits for the piece read ahead; its failure is the caller's.
void AwaitNext(Source& source) {
  // get() leaves the future invalid, so a second call for the same piece returns here at once.
  if (!source.reading.valid()) return;
  try {
    source.reading.get();
  } catch (const FieldError& error) {
    source.next_first = -1;
    throw RunFailure(kExitInputNotLoaded, source.path + ": " + error.what());
  }
}

// The values of voxels [first, first + count), the pieces of a pass asked
// for in order, all of `count` voxels but the last. Streamed, the next piece
// is read meanwhile.
const unsigned char* PieceOf(Source& source, std::int64_t first, std::int64_t count) {
  // In memory this is plain pointer arithmetic. Streamed, the result points into `buffer` and
  // holds only until the next call. With 10 voxels in pieces of 4: voxels 0-3 are read at once
  // while 4-7 are started; the call for 4 swaps those in and starts 8-9; the call for 8 starts
  // nothing.
  const auto element = static_cast<std::int64_t>(ElementBytes(source.type));
  if (!source.streamed) return source.whole + first * element;
  // A new pass begins. A read still running has to end before the rewind, since it uses the same
  // reader; what it brought is dropped.
  if (first == 0) {
    AwaitNext(source);
    source.next_first = -1;
    RewindChunks(source.reader);
  }
  if (source.next_first == first) {
    // The swap looks at `first` only, so the caller must ask for the very `count` computed for the
    // read ahead: the same piece size through the whole pass, with the rest of the volume last.
    AwaitNext(source);
    std::swap(source.buffer, source.next);
  } else {
    source.buffer.resize(static_cast<std::size_t>(count * element));
    try {
      ReadChunk(source.reader, source.buffer.data(), count);
    } catch (const FieldError& error) {
      throw RunFailure(kExitInputNotLoaded, source.path + ": " + error.what());
    }
  }
  const std::int64_t after = first + count;
  // Cleared before a read is started, so that after the last piece nothing stale can match a later
  // `first`.
  source.next_first = -1;
  if (after < source.total) {
    const std::int64_t next_count = std::min(count, source.total - after);
    source.next.resize(static_cast<std::size_t>(next_count * element));
    source.next_first = after;
    // From here until AwaitNext, `reader` and `next` belong to the thread; the caller works on
    // `buffer` alone.
    source.reading = std::async(std::launch::async, [&source, next_count] {
      ReadChunk(source.reader, source.next.data(), next_count);
    });
  }
  return source.buffer.data();
}

// Everything one segmentation at the scan's own depth works with.
struct Job {
  FieldRun& run;
  const RunOptions& options;
  Source scan;
  Source mask;
  bool has_mask = false;
  std::vector<unsigned char> mask_bytes;  // a piece of the mask: 1 inside, 0 outside
  Units units;                            // of the values the criteria see (stored integers, unscaled)
  bool to_double = false;                 // float values scaled into doubles piece by piece ...
  Units scaling;                          // ... by this
  std::vector<double> scaled;
  // Voxels per piece, the same for scan and mask, so that both files advance together in each
  // pass.
  std::int64_t piece = 0;
  int threads = 1;
  // The total and the running number of passes, used only for the progress text of streamed runs.
  int passes = 0, pass = 0;
};

// The mask's bytes of voxels [first, first + count).
const unsigned char* MaskPiece(Job& job, std::int64_t first, std::int64_t count) {
  // A null pointer stands for "no mask". Otherwise each call also moves the mask's Source one
  // piece on, so Pass calls it exactly once per piece of the scan.
  if (!job.has_mask) return nullptr;
  const unsigned char* raw = PieceOf(job.mask, first, count);
  job.mask_bytes.resize(static_cast<std::size_t>(count));
  VisitElements(job.mask.type, raw, [&](const auto* values) {
    // Whatever differs from zero is inside: 255, a negative value and, in a float mask, NaN too.
    for (std::int64_t i = 0; i < count; ++i) job.mask_bytes[static_cast<std::size_t>(i)] = values[i] != 0 ? 1 : 0;
  });
  return job.mask_bytes.data();
}

// One pass over the scan: `visit(values, selection, first, count)` per
// piece, values as `const T*`.
template <typename T>
void Pass(Job& job, const std::string& step, const Selection& base,
          const std::function<void(const T*, const Selection&, std::int64_t, std::int64_t)>& visit) {
  ++job.pass;
  BeginStep(job.run.progress, job.scan.streamed ? "pass " + std::to_string(job.pass) + " of " +
                                                      std::to_string(job.passes) + ": " + step
                                                : step);
  for (std::int64_t at = 0; at < job.scan.total; at += job.piece) {
    const std::int64_t count = std::min(job.piece, job.scan.total - at);
    const unsigned char* raw = PieceOf(job.scan, at, count);
    // A fresh copy for each piece: its mask pointer starts at voxel `at`, so the same index serves
    // values and mask.
    Selection selection = base;
    selection.mask = MaskPiece(job, at, count);
    if constexpr (std::is_same_v<T, double>) {
      // A Float64 scan without scaling also comes here with T = double, but its stored values are
      // passed on as they are. With scaling, `visit` sees the `scaled` buffer, which the next
      // piece overwrites, so it must not keep the pointer.
      if (job.to_double) {
        job.scaled.resize(static_cast<std::size_t>(count));
        VisitElements(job.scan.type, raw, [&](const auto* values) {
          for (std::int64_t i = 0; i < count; ++i)
            job.scaled[static_cast<std::size_t>(i)] = job.scaling.Of(static_cast<double>(values[i]));
        });
        raw = reinterpret_cast<const unsigned char*>(job.scaled.data());
      }
    }
    visit(reinterpret_cast<const T*>(raw), selection, at, count);
    ShowProgress(job.run.progress, at + count, job.scan.total);
  }
  EndStep(job.run.progress);
}

// What is not one of the three names falls to Variance. "Manual" never gets here, as Segment
// handles it first.
LevelMethod MethodOf(const std::string& criterion) {
  if (criterion == "Entropie") return LevelMethod::Entropy;
  if (criterion == "KMeans") return LevelMethod::KMeans;
  if (criterion == "EM") return LevelMethod::EM;
  return LevelMethod::Variance;
}

// Manual thresholds in the scan's units as bins: each the first bin whose
// values reach it.
std::vector<int> ManualBins(const LevelScale& scale, const Units& units, std::vector<double> thresholds) {
  // The binary search needs values that rise with the bin, which is why RunAtOwnDepth refuses a
  // negative slope. With integer bins for 100 to 149 and a threshold of 110.5, it ends at bin 11,
  // the value 111. A threshold above all values gives `scale.bins`, one past the last; equal
  // thresholds give the same bin twice.
  std::sort(thresholds.begin(), thresholds.end());
  std::vector<int> bins;
  for (double t : thresholds) {
    int low = 0, high = scale.bins;  // the answer lies in [low, high]
    while (low < high) {
      const int middle = low + (high - low) / 2;
      // Only integer scales need the units: scaled floats were turned into the scan's units by
      // Pass, and the other floats have none to apply.
      const double value = scale.integer ? units.Of(static_cast<double>(scale.first + middle)) : LevelValue(scale, middle);
      if (value >= t) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    bins.push_back(low);
  }
  return bins;
}

// The statistics in the scan's units.
ClassReport Report(const std::vector<ClassStatistics>& statistics, const std::vector<double>& thresholds,
                   const Units& units, const std::string& unit) {
  ClassReport report{unit, thresholds, statistics};
  if (units.identity()) return report;
  for (double& t : report.thresholds) t = units.Of(t);
  for (ClassStatistics& c : report.classes) {
    c.low = units.Of(c.low);
    c.high = units.Of(c.high);
    c.mean = units.Of(c.mean);
    // The intercept moves values without spreading them, so it stays out of the deviation. With
    // slope 2 and intercept -1000, a mean of 600 becomes 200 and a deviation of 15 becomes 30.
    c.sd = std::fabs(units.slope) * c.sd;
  }
  return report;
}

// The value below which `share` of the counted voxels lie, in the scan's units.
double ValueAtShare(const LevelHistogram& histogram, const Units& units, double share) {
  std::int64_t total = 0;
  for (std::int64_t c : histogram.counts) total += c;
  std::int64_t seen = 0;
  for (int b = 0; b < histogram.scale.bins; ++b) {
    seen += histogram.counts[static_cast<std::size_t>(b)];
    // Counts of 10, 980 and 10 make 1000 voxels: a share of 0.005 needs 5 and stops at the first
    // bin, 0.995 needs 995 and stops at the third. With no voxel counted, the first bin meets the
    // test at once.
    if (static_cast<double>(seen) >= share * static_cast<double>(total))
      return histogram.scale.integer ? units.Of(static_cast<double>(histogram.scale.first + b))
                                     : LevelValue(histogram.scale, b);
  }
  return histogram.scale.high;
}

// Millimetres per unit of the spacing (NIfTI says its unit; the others are in mm).
double MillimetresPerUnit(const FieldInfo& info) {
  if (info.native.space.format != Format::NIfTI) return 1.0;
  // The low three bits hold the unit of length, the higher ones that of time: 10 is 2 + 8, so 10 &
  // 7 gives 2, millimetres. An unset unit is taken as millimetres too.
  switch (info.native.space.nifti.xyzt_units & 7) {
    case 1: return 1000.0;  // metres
    case 3: return 0.001;   // micrometres
    default: return 1.0;
  }
}

// The spacing of the plane's columns and rows: along x and y for axis 0,
// z and x for axis 1, y and z for axis 2 (the preview's layout).
void SetPlaneSpacing(OverlayPlane& plane, const FieldInfo& info, const RunOptions& options) {
  const int axis = static_cast<int>(options.axis);
  const std::array<int, 2> axes = axis == 0 ? std::array<int, 2>{0, 1}
                                  : axis == 1 ? std::array<int, 2>{2, 0}
                                              : std::array<int, 2>{1, 2};
  // The spacing stays in the unit of the file here; MillimetresPerUnit is applied only for the
  // statistics.
  plane.column_spacing = info.geometry.spacing[static_cast<std::size_t>(axes[0])];
  plane.row_spacing = info.geometry.spacing[static_cast<std::size_t>(axes[1])];
}

// Draws the plane that `fill` gives and writes it to `path`. OUT is on disk
// by then: any failure, memory included, is the overlay's alone.
template <typename Fill>
void WriteOverlayFile(const std::string& path, const ClassReport& report, Fill fill) {
  std::string why;
  try {
    OverlayPlane plane;
    fill(plane);
    OverlayPicture picture;
    // Both steps are handed `why`, so the message below carries the reason of the one that failed.
    if (DrawOverlay(plane, LegendLines(report), picture, why) && WriteOverlay(path, picture, why)) return;
  } catch (const std::bad_alloc&) {
    why = "not enough memory";
  }
  throw RunFailure(kExitOutputNotWritten, path + ": cannot be written: " + why);
}

// Refuses what this path does not offer before any voxel is read, so that a wrong option costs no
// long wait.
void CheckOptions(const RunOptions& options) {
  if (options.criterion == "Entropie floue")
    throw RunFailure(kExitBadCommandLine,
                     "--criterion \"Entropie floue\" works on 256 grey levels only: give --to-8bit RULE to run the "
                     "worker on an 8-bit copy (volseg-run --help)");
  if (options.scheme_given && options.scheme != "classique")
    throw RunFailure(kExitBadCommandLine, "--scheme " + options.scheme +
                                              ": at the scan's own bit depth the thresholds are the exact optimum "
                                              "(classique); the worker's other searches need --to-8bit RULE");
  if (options.classes > 16)
    throw RunFailure(kExitBadCommandLine, "at the scan's own bit depth 2 to 16 classes, not " +
                                              std::to_string(options.classes));
  if (!options.preview.empty())
    throw RunFailure(kExitBadCommandLine, "--preview writes the worker's 8-bit preview; at the scan's own bit depth "
                                          "--overlay FILE.png draws the plane");
}

// Must run after the scan was opened: it goes by `scan.streamed` and compares with `run.info`,
// which OpenSource may have updated.
void OpenMask(Job& job) {
  const std::string& path = job.options.mask;
  if (path.empty()) return;
  FieldInfo mask;
  try {
    mask = OpenFieldVolume(path);
  } catch (const FieldError& error) {
    throw RunFailure(kExitInputNotLoaded, path + ": " + error.what());
  }
  // Tested before anything is written: a streamed mask is still being read while OUT is written.
  if (const std::string clash = TakesVoxelsOf(mask, job.options.out); !clash.empty())
    throw RunFailure(kExitBadCommandLine, job.options.out + ": " + clash);
  const FieldInfo& scan = job.run.info;
  const auto grid = [](const FieldInfo& info) {
    return std::to_string(info.W) + " x " + std::to_string(info.H) + " x " + std::to_string(info.Z);
  };
  if (mask.W != scan.W || mask.H != scan.H || mask.Z != scan.Z)
    throw RunFailure(kExitBadCommandLine, "--mask " + path + ": " + grid(mask) + " voxels, not the grid of " +
                                              job.options.in + " (" + grid(scan) + ")");
  // If either file lacks a geometry, equal grid sizes are enough. Otherwise small rounding
  // differences pass: with a scan spacing of 0.5, 0.5 and 2, the first spacing may differ by
  // 0.00005 and each origin coordinate by 0.0005, a thousandth of the smallest spacing. A NaN
  // fails the comparison and is refused.
  if (mask.has_geometry && scan.has_geometry) {
    const Geometry &a = mask.geometry, &b = scan.geometry;
    bool same = true;
    for (int k = 0; k < 3; ++k) {
      same = same && std::fabs(a.spacing[k] - b.spacing[k]) <= 1e-4 * std::fabs(b.spacing[k]);
      same = same && std::fabs(a.origin[k] - b.origin[k]) <= 1e-3 * std::min({b.spacing[0], b.spacing[1], b.spacing[2]});
    }
    for (int k = 0; k < 9; ++k) same = same && std::fabs(a.direction[k] - b.direction[k]) <= 1e-4;
    if (!same)
      throw RunFailure(kExitBadCommandLine, "--mask " + path + ": its voxels lie elsewhere than those of " +
                                                job.options.in + " (spacing, origin or orientation differ)");
  }
  if (job.scan.streamed && !ReadsInChunks(mask))
    throw RunFailure(kExitBadCommandLine, "--mask " + path + ": a " + mask.kind +
                                              " cannot be read in pieces: convert it to .nii or .nrrd first");
  OpenSource(job.mask, mask, job.scan.streamed, job.threads, job.run.progress);
  // Set last, once the mask can be read; MaskPiece goes by this flag.
  job.has_mask = true;
}

template <typename T>
int Segment(Job& job) {
  const RunOptions& options = job.options;
  const FieldInfo& info = job.run.info;
  // For integers of 8 and 16 bits the histogram can span the whole type, so no pass is needed to
  // find the range: two passes instead of three.
  constexpr bool kWholeType = std::is_integral_v<T> && sizeof(T) <= 2;
  Selection base;
  if (options.ignore_value) {
    // Given in the scan's units; stored integers are compared unscaled (a
    // value between two stored ones matches no voxel).
    base.has_ignore = true;
    // The inverse of Units::Of: with slope 2 and intercept -1000, a value of 200 is compared as
    // 600, while 201 becomes 600.5 and matches nothing. For scaled floats the units are neutral by
    // now, so the value is used as given.
    base.ignore = (*options.ignore_value - job.units.intercept) / job.units.slope;
  }
  job.passes = kWholeType ? 2 : 3;
  LevelScale scale;
  std::string reason;
  if constexpr (kWholeType) {
    scale = TypeScale<T>();
  } else {
    ValueRange range;
    Pass<T>(job, "range of " + options.in, base, [&](const T* values, const Selection& selection, std::int64_t, std::int64_t count) {
      AddRange(RangeOfValues(values, count, selection, job.threads), range);
    });
    const bool made = std::is_integral_v<T> ? IntegerScale(range, scale, reason) : FloatScale(range, options.bins, scale, reason);
    if (!made) throw RunFailure(kExitInputNotLoaded, options.in + ": " + reason);
  }
  LevelHistogram histogram = EmptyHistogram(scale);
  Pass<T>(job, "counting " + options.in, base, [&](const T* values, const Selection& selection, std::int64_t, std::int64_t count) {
    CountLevels(values, count, selection, histogram, job.threads);
  });
  // From here on bins are numbered by `histogram.scale`; `scale` still describes the histogram
  // before trimming and must not be used with them.
  if constexpr (kWholeType) histogram = Trimmed(histogram);
  if (histogram.counts.empty()) throw RunFailure(kExitInputNotLoaded, options.in + ": no voxel is left to segment");
  std::vector<int> bins;
  const CountHistogram counts(histogram.counts);
  const int classes = static_cast<int>(options.classes);
  bool found = true;
  if (options.criterion == "Manual") {
    bins = ManualBins(histogram.scale, job.units, options.thresholds);
  } else if (options.automatic) {
    found = AutomaticLevelThresholds(counts, MethodOf(options.criterion), classes, bins, reason, job.threads);
  } else {
    found = LevelThresholdsFor(counts, MethodOf(options.criterion), classes, bins, reason, job.threads);
  }
  // Comes before OUT is begun, so a search without a result leaves OUT untouched and ends with its
  // own exit code, not with a RunFailure.
  if (!found) {
    std::fprintf(stderr, "volseg-run: nothing was written: %s\n", reason.c_str());
    return kExitNothingWritten;
  }
  // A copy, because `base` goes on to the labelling pass, where Pass sets the mask of each piece
  // itself.
  Selection with_mask = base;
  if (job.has_mask) with_mask.mask = reinterpret_cast<const unsigned char*>(1);  // only its presence counts here
  const ClassLookup lookup = MakeClassLookup(histogram.scale, bins, FirstClassLabel(with_mask, histogram));
  const std::vector<double> thresholds = ThresholdValues(histogram.scale, bins);
  std::vector<ClassMoments> moments(static_cast<std::size_t>(lookup.classes));
  // An integer bin holds a single value, so the class moments follow from the histogram after the
  // pass. A float bin covers a range of values, so MapClasses has to sum the values themselves
  // while it labels.
  const bool integer_values = std::is_integral_v<T>;
  {
    const ClassReport line = Report({}, thresholds, job.units, options.unit);
    std::printf("%s\n", ThresholdsLine(line).c_str());
    // Flushed so that the thresholds are out before the labelling pass, which may take long.
    std::fflush(stdout);
  }
  // The plane of the overlay, held only when one is drawn.
  std::optional<PlaneGatherer<T>> plane_values;
  std::optional<PlaneGatherer<unsigned char>> plane_labels;
  if (!options.overlay.empty()) {
    plane_values.emplace(info.W, info.H, info.Z, static_cast<int>(options.axis), options.plane);
    plane_labels.emplace(info.W, info.H, info.Z, static_cast<int>(options.axis), options.plane);
  }
  // One buffer reused for every piece; the first piece is the largest, so its size is enough for
  // all.
  std::vector<unsigned char> labels(static_cast<std::size_t>(std::min(job.piece, job.scan.total)));
  // PieceOf already turns a failed read into a RunFailure, so a FieldError caught below is put
  // down to OUT.
  try {
    VolumeOutput output;
    BeginVolumeOutput(options.out, info.W, info.H, info.Z, SpaceOf(info), output);
    Pass<T>(job, "labelling " + options.in + " into " + options.out, base,
            [&](const T* values, const Selection& selection, std::int64_t first, std::int64_t count) {
              MapClasses(values, count, selection, lookup, labels.data(), integer_values ? nullptr : moments.data(),
                         job.threads);
              WriteVolumeOutput(output, labels.data(), count);
              if (plane_values) {
                // Both gatherers get the same `first` and `count`, which keeps their pixels
                // matched one to one for the overlay.
                plane_values->Take(values, first, count);
                plane_labels->Take(labels.data(), first, count);
              }
            });
    std::vector<std::string> warnings;
    // Only after the pass has handed over all the labels. Statistics and overlay come later, so
    // their failures concern their own files.
    CommitVolumeOutput(output, warnings);
    for (const std::string& warning : warnings)
      std::fprintf(stderr, "volseg-run: %s: warning: %s\n", options.out.c_str(), warning.c_str());
  } catch (const FieldError& error) {
    throw RunFailure(kExitOutputNotWritten, options.out + ": " + error.what());
  }
  if (integer_values) moments = IntegerClassMoments(histogram, lookup);
  std::array<double, 3> spacing{1.0, 1.0, 1.0};
  if (info.has_geometry)
    for (int k = 0; k < 3; ++k) spacing[k] = info.geometry.spacing[k] * MillimetresPerUnit(info);
  const ClassReport report =
      Report(LevelClassStatistics(histogram, lookup, moments, spacing), thresholds, job.units, options.unit);
  for (const std::string& line : TableLines(report)) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::string why;
  if (!options.stats.empty() && !WriteReport(options.stats, report, why))
    throw RunFailure(kExitOutputNotWritten, options.stats + ": cannot be written: " + why);
  if (!options.overlay.empty()) {
    WriteOverlayFile(options.overlay, report, [&](OverlayPlane& plane) {
      plane.columns = plane_values->columns;
      plane.rows = plane_values->rows;
      for (T v : plane_values->pixels)
        plane.values.push_back(integer_values ? job.units.Of(static_cast<double>(v)) : static_cast<double>(v));
      plane.labels = plane_labels->pixels;
      plane.first_label = lookup.first_label;
      SetPlaneSpacing(plane, info, options);
      // The grey window runs from the 0.5 % to the 99.5 % point of the whole volume's histogram,
      // not of the plane alone, so a few extreme voxels do not flatten the contrast.
      plane.grey_low = ValueAtShare(histogram, job.units, 0.005);
      plane.grey_high = ValueAtShare(histogram, job.units, 0.995);
    });
  }
  std::printf("Operation completed.\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

// The order counts: the units are taken from the header before OpenSource may replace `run.info`,
// and the piece size needs the element types of both scan and mask, known only once they are open.
int RunAtOwnDepth(FieldRun& run, const RunOptions& options) {
  CheckOptions(options);
  // Filled by position: a field added to Job or moved there must be matched here.
  Job job{run, options, {}, {}, false, {}, {}, false, {}, {}, 0, 1, 0, 0};
  job.threads = run.stream ? run.budget.threads : AvailableThreads();
  const StoredData& data = run.info.native.data;
  const bool own_reading = ReadsInChunks(run.info);
  // Volumes that come through ReadFieldVolume keep slope 1 and intercept 0.
  if (own_reading && data.readable) job.units = {data.slope, data.intercept};
  if (job.units.slope < 0.0)
    throw RunFailure(kExitInputNotLoaded, options.in + ": a negative rescale slope is not thresholded at its own depth");
  OpenSource(job.scan, run.info, run.stream, job.threads, run.progress);
  OpenMask(job);
  const ElementType type = job.scan.type;
  job.to_double = (type == ElementType::Float32 || type == ElementType::Float64) && !job.units.identity();
  // Pieces: the values (two: one read ahead), their doubles when scaled,
  // the mask in its type (two) and as bytes, the labels.
  const double per_voxel = 2.0 * static_cast<double>(ElementBytes(type)) + (job.to_double ? 8.0 : 0.0) + 1.0 +
                           (job.has_mask ? 2.0 * static_cast<double>(ElementBytes(job.mask.type)) + 1.0 : 0.0);
  // A piece size given in the options counts only when streaming and is taken as it is; the one
  // worked out from the budget is never below 4096 voxels.
  job.piece = !run.stream ? kInMemoryPiece
              : options.piece > 0
                  ? options.piece
                  : std::max<std::int64_t>(static_cast<std::int64_t>(static_cast<double>(run.budget.bytes) / per_voxel),
                                           4096);
  if (job.to_double) {
    job.scaling = job.units;
    // Cleared only after `scaling` took its copy; left in place, the units would be applied a
    // second time to thresholds and statistics.
    job.units = {};  // the doubles are in the scan's units already
    return Segment<double>(job);
  }
  if (type == ElementType::Int64 || type == ElementType::UInt64)
    throw RunFailure(kExitBadCommandLine, "64-bit integers are not thresholded at their own depth: use --to-8bit");
  // No voxel is looked at: the null pointer only carries the element type, from which T is taken.
  return VisitElements(type, nullptr, [&](const auto* typed) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
    // The visitor is compiled for the 64-bit types as well; this branch keeps Segment from being
    // built for them.
    if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
      return 0;  // refused above
    } else {
      return Segment<T>(job);
    }
  });
}

void CountWorkerInput(FieldRun& run, const RunOptions& options, const std::string& eight_bit,
                      WorkerInputCounts& counted) {
  if (options.stats.empty() && options.overlay.empty()) return;
  FieldInfo info;
  try {
    // The header read for the plan is used again when the worker reads IN itself; a converted copy
    // is opened on its own.
    info = run.opened && eight_bit == options.in ? run.info : OpenFieldVolume(eight_bit);
  } catch (const FieldError& error) {
    throw RunFailure(kExitInputNotLoaded, eight_bit + ": " + error.what());
  }
  Source source;
  OpenSource(source, info, true, run.budget.threads, run.progress);
  counted.counts.fill(0);
  // The overlay's plane, held only when one is drawn.
  std::optional<PlaneGatherer<unsigned char>> plane_values;
  if (!options.overlay.empty())
    plane_values.emplace(info.W, info.H, info.Z, static_cast<int>(options.axis), options.plane);
  // One byte per voxel, so the budget in bytes serves as a number of voxels, held between 1 and
  // the in-memory piece.
  const std::int64_t piece = options.piece > 0 ? options.piece : std::clamp<std::int64_t>(run.budget.bytes, 1, kInMemoryPiece);
  BeginStep(run.progress, "counting " + options.in);
  for (std::int64_t at = 0; at < source.total; at += piece) {
    const std::int64_t count = std::min(piece, source.total - at);
    const unsigned char* values = PieceOf(source, at, count);
    // The value is the index itself, which relies on the volume being 8-bit: 256 counters, one per
    // grey level.
    for (std::int64_t i = 0; i < count; ++i) ++counted.counts[values[i]];
    if (plane_values) plane_values->Take(values, at, count);
    ShowProgress(run.progress, at + count, source.total);
  }
  EndStep(run.progress);
  // The header of IN is preferred to that of the copy, so spacing and units are those of the scan.
  counted.scan = run.opened ? run.info : info;
  if (plane_values) {
    counted.columns = plane_values->columns;
    counted.rows = plane_values->rows;
    counted.plane = std::move(plane_values->pixels);
  }
  // Set at the very end: if counting throws, `counted` is not mistaken for complete.
  counted.taken = true;
}

void ReportWorkerClasses(FieldRun& run, const RunOptions& options, const std::string& eight_bit,
                         const std::vector<int>& table, WorkerInputCounts& counted) {
  if (options.stats.empty() && options.overlay.empty()) return;
  // Counts now if that was not done before the worker ran; `eight_bit` must still be on disk in
  // that case.
  if (!counted.taken) CountWorkerInput(run, options, eight_bit, counted);
  LevelHistogram histogram = EmptyHistogram(TypeScale<std::uint8_t>());
  std::copy(counted.counts.begin(), counted.counts.end(), histogram.counts.begin());
  // The table may come in any order, and the caller's copy is left alone: 170 and 85 become 85 and
  // 170. Grey levels serve directly as bin numbers, since bin v of this histogram counts the value
  // v.
  std::vector<int> sorted = table;
  std::sort(sorted.begin(), sorted.end());
  const ClassLookup lookup = MakeClassLookup(histogram.scale, sorted, 0);
  std::array<double, 3> spacing{1.0, 1.0, 1.0};
  const FieldInfo& scan = counted.scan;
  if (scan.has_geometry)
    for (int k = 0; k < 3; ++k) spacing[k] = scan.geometry.spacing[k] * MillimetresPerUnit(scan);
  // No Units here: thresholds and class values are grey levels of the 8-bit volume.
  const ClassReport report{options.unit, std::vector<double>(sorted.begin(), sorted.end()),
                           LevelClassStatistics(histogram, lookup, IntegerClassMoments(histogram, lookup), spacing)};
  std::string why;
  if (!options.stats.empty() && !WriteReport(options.stats, report, why))
    throw RunFailure(kExitOutputNotWritten, options.stats + ": cannot be written: " + why);
  if (options.overlay.empty()) return;
  WriteOverlayFile(options.overlay, report, [&](OverlayPlane& plane) {
    plane.columns = counted.columns;
    plane.rows = counted.rows;
    for (unsigned char v : counted.plane) {
      plane.values.push_back(v);
      // The labels are worked out again from the thresholds, so OUT need not be read back.
      plane.labels.push_back(lookup.label[v]);
    }
    SetPlaneSpacing(plane, scan, options);
    plane.grey_low = 0.0;
    plane.grey_high = 255.0;
  });
}
