// volseg-convert: turns the volume formats of the field (NIfTI, NRRD,
// MetaImage, TIFF, a DICOM series, a TIFF stack) into 8-bit F3DT volumes for
// the worker, and F3DT volumes, segmented ones included, into NIfTI, NRRD,
// MetaImage or TIFF for other viewers. Files are read and written through the
// tools' formats library (formats/), which refuses damaged input and commits
// every output whole or not at all.
//
// Voxel order: F3DT holds x fastest, then y, then z. x, y, z are the first,
// second and third index of the image as the other format stores it (columns,
// rows and slices of a DICOM series or TIFF stack); the voxels are copied in
// that order and never resampled or reoriented. Spacing, origin and
// orientation go with the voxels into every format but F3DT, which has none;
// --like gives an output the geometry of another volume of the same grid.
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/criterion_words.h"
#include "common/command_line.h"
#include "common/field_format.h"
#include "common/progress.h"
#include "formats/eight_bit_rule.h"
#include "formats/field_volume.h"
#include "formats/field_writer.h"
#include "image/volume_file.h"
#include "system/memory.h"
#include "system/termination.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadCommandLine = 2;

std::string Usage() {
  return std::string(
             "Usage: volseg-convert [--window LOW:HIGH | --percentiles A:B | --minmax]\n"
             "                      [--like REFERENCE] INPUT OUTPUT\n"
             "Converts a volume between F3DT and NIfTI (.nii, .nii.gz), NRRD (.nrrd, .nhdr),\n"
             "MetaImage (.mha, .mhd) and TIFF (.tif, .tiff, one multi-page file). INPUT may\n"
             "also be a folder: a DICOM series, or a TIFF stack (one 2-D TIFF per slice,\n"
             "in the natural order of the file names: slice2 before slice10).\n"
             "The output is always 8-bit. 8-bit input is copied unchanged unless a rule is\n"
             "given; other input becomes 8-bit by a rule:\n"
             "  --window LOW:HIGH   LOW -> 0, HIGH -> 255, linear, clipped outside,\n"
             "                      rounded to the nearest level\n"
             "  --percentiles A:B   the window from the A-th to the B-th percentile of the\n"
             "                      voxels (default 0.5:99.5)\n"
             "  --minmax            the window from the smallest to the largest voxel\n"
             "  --progress          show progress on standard error even when it is no\n"
             "                      terminal (on a terminal it is shown by default)\n"
             "  --quiet             show no progress\n"
             "  --like REFERENCE    give OUTPUT the geometry of REFERENCE (any volume of the\n"
             "                      same extents: a NIfTI, NRRD, MetaImage, TIFF or DICOM\n"
             "                      series), e.g. an F3DT segmentation back onto its scan\n"
             "  -h, --help          this text\n"
             "  --version           the version\n"
             "Voxels that are NaN or infinite are counted, left out of the window and set\n"
             "to 0. F3DT holds x fastest, then y, then z: the first, second and third index\n"
             "of the other format (columns, rows, slices). Voxels are never resampled.\n"
             "Spacing, origin and orientation are kept in every OUTPUT but F3DT (which has\n"
             "none): NIfTI's qform and sform with their codes, NRRD's space fields and\n"
             "MetaImage's transform are copied as stored when INPUT has OUTPUT's format.\n"
             "A damaged input (data or a compressed stream that end early, a DICOM series\n"
             "with a missing or short slice, a TIFF stack whose slices differ in type, size\n"
             "or samples, a NIfTI extent that is not positive) is refused, and so is a\n"
             "file that is not a regular file (a FIFO, a device). OUTPUT is replaced only\n"
             "once the new file is complete; on any failure a previous OUTPUT stays as it was.\n"
             "\n"
             "Exit code: 0 done, 1 the input could not be read or the output not written\n"
             "(one line on standard error says why), 2 a bad command line.\n"
             "\n"
             "Then segment an F3DT volume with volseg-run IN.f3dt OUT --criterion C, C one of\n"
             "  ") +
         WordList(CriterionWords()) + "\n";
}

// A failure of the conversion: one line for standard error.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A command line that cannot be followed.
struct UsageError : Failure {
  using Failure::Failure;
};

struct Options {
  EightBitRule rule;
  bool rule_given = false;
  std::string like;              // --like REFERENCE
  ProgressMode progress = ProgressMode::Automatic;
  std::string input, output;
};

// ---------------------------------------------------------------- options

void ParseRule(std::string_view name, std::string_view value, Options& options) {
  if (options.rule_given) throw UsageError("give one of --window, --percentiles and --minmax");
  options.rule_given = true;
  const bool window = name == "--window";
  const std::string problem = window ? ParseWindowRule(value, options.rule) : ParsePercentileRule(value, options.rule);
  if (!problem.empty()) throw UsageError(std::string(name) + " needs " + problem);
}

Request ParseCommandLine(int argc, char** argv, Options& options) {
  std::vector<std::string> paths;
  const Request request = ReadCommandLine(argc, argv, paths, [&](ArgumentReader& reader, const Argument& argument) {
    if (argument.name == "--progress" || argument.name == "--quiet") {
      if (argument.has_inline_value) throw UsageError(std::string(argument.name) + " takes no value");
      options.progress = argument.name == "--quiet" ? ProgressMode::Quiet : ProgressMode::Shown;
    } else if (argument.name == "--minmax") {
      if (argument.has_inline_value) throw UsageError("--minmax takes no value");
      if (options.rule_given) throw UsageError("give one of --window, --percentiles and --minmax");
      options.rule_given = true;
      options.rule.kind = EightBitRuleKind::MinMax;
    } else if (argument.name == "--like") {
      std::string_view value;
      if (!OptionValue(reader, argument, value)) throw UsageError("--like needs a value");
      options.like = value;
    } else if (argument.name == "--window" || argument.name == "--percentiles") {
      std::string_view value;
      if (!OptionValue(reader, argument, value)) throw UsageError(std::string(argument.name) + " needs a value");
      ParseRule(argument.name, value, options);
    } else {
      throw UsageError("unknown option " + Shown(argument.name));
    }
    return true;
  });
  if (request != Request::Run) return request;
  if (paths.size() != 2) throw UsageError("INPUT and OUTPUT are needed (volseg-convert --help)");
  paths.push_back(options.like);
  for (const std::string& path : paths) {
    const std::string problem = PathProblem(path);
    if (!problem.empty()) throw UsageError(problem);
  }
  options.input = paths[0];
  options.output = paths[1];
  if (!options.like.empty() && FormatOf(options.output) == Format::F3DT)
    throw UsageError("--like gives OUTPUT a geometry, which an F3DT volume does not hold");
  return Request::Run;
}

// ---------------------------------------------------------------- memory

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string Extents(std::int64_t W, std::int64_t H, std::int64_t Z) {
  return std::to_string(W) + " x " + std::to_string(H) + " x " + std::to_string(Z);
}

std::string Gigabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  return text;
}

// Refuses extents that F3DT cannot hold and volumes the memory cannot take:
// the source as it is read, the copy that the percentiles of a wide type are
// selected from, the 8-bit result, and the copies of a written file read back.
void CheckSize(const FieldInfo& info, Format output) {
  const std::string extents = Extents(info.W, info.H, info.Z);
  if (!volume_file_detail::HeaderHoldsExtents(info.W, info.H, info.Z))
    throw Failure(extents + " voxels: an F3DT extent must be below 2^31");
  if (info.W == 0 || info.H == 0 || info.Z == 0) throw Failure("the volume holds no voxels (" + extents + ")");
  const double element = static_cast<double>(ElementBytes(info.type));
  const bool selection = element > 2;
  const double per_voxel = info.copies_while_reading * element + (selection ? element : 0.0) + 1.0 +
                           (output == Format::F3DT ? 0.0 : 2.0);
  const double needed = static_cast<double>(info.W) * static_cast<double>(info.H) * static_cast<double>(info.Z) *
                        per_voxel;
  const std::int64_t available = AvailableMemoryBytes();
  if (available >= 0 && needed > static_cast<double>(available))
    throw Failure(extents + " voxels need about " + Gigabytes(needed) + " of memory, only " +
                  Gigabytes(static_cast<double>(available)) + " is available: too large to convert here");
}

void PrintWarnings(const std::string& path, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "volseg-convert: %s: warning: %s\n", path.c_str(), warning.c_str());
}

// The line that says what was read.
void PrintSource(const FieldInfo& info, bool kept) {
  if (!info.has_geometry) {
    std::printf("%s: %s, %s voxels, type code %d\n", info.path.c_str(), info.kind.c_str(),
                Extents(info.W, info.H, info.Z).c_str(), info.f3dt_code);
    return;
  }
  const Geometry& g = info.geometry;
  std::printf("%s: %s, %s voxels, %s, spacing %s x %s x %s (%s)\n", info.path.c_str(), info.kind.c_str(),
              Extents(info.W, info.H, info.Z).c_str(), ElementName(info.type), Number(g.spacing[0]).c_str(),
              Number(g.spacing[1]).c_str(), Number(g.spacing[2]).c_str(), kept ? "kept" : "not kept");
}

struct Result {
  std::vector<unsigned char> voxels;
  std::int64_t W = 0, H = 0, Z = 0;
  OutputSpace space;
};

// The geometry of --like REFERENCE, which must have the extents of the
// volume read from `input` and keep its voxels when `output` is written.
OutputSpace LikeSpace(const std::string& reference, const std::string& input, const std::string& output,
                      const Result& result) {
  FieldInfo like;
  try {
    like = OpenFieldVolume(reference);
    // A DICOM series knows the distance between its slices once they are checked.
    if (like.kind.rfind("DICOM", 0) == 0) like.geometry = ReadFieldVolume(like).info.geometry;
  } catch (const FieldError& error) {
    throw Failure(reference + ": " + error.what());
  }
  if (!like.has_geometry) throw Failure(reference + ": an F3DT volume has no geometry to give (--like)");
  if (const std::string clash = TakesVoxelsOf(like, output); !clash.empty()) throw UsageError(output + ": " + clash);
  if (like.W != result.W || like.H != result.H || like.Z != result.Z)
    throw Failure(reference + ": " + Extents(like.W, like.H, like.Z) + " voxels, not the grid of " + input + " (" +
                  Extents(result.W, result.H, result.Z) + "): --like needs the same grid");
  std::printf("geometry of %s\n", reference.c_str());
  return {like.geometry, like.native.space};
}

Result ReadAndConvert(const Options& options, Format output, Progress& progress) {
  const FieldInfo info = OpenFieldVolume(options.input);
  if (const std::string clash = TakesVoxelsOf(info, options.output); !clash.empty())
    throw UsageError(options.output + ": " + clash);
  PrintWarnings(options.input, info.warnings);
  CheckSize(info, output);
  BeginStep(progress, "reading " + options.input);
  const FieldVolume volume = ReadFieldVolume(info);
  EndStep(progress);
  PrintWarnings(options.input, std::vector<std::string>(volume.info.warnings.begin() + info.warnings.size(),
                                                        volume.info.warnings.end()));
  PrintSource(volume.info, output != Format::F3DT && options.like.empty());
  Result result{std::vector<unsigned char>(static_cast<std::size_t>(info.W * info.H * info.Z)), info.W, info.H, info.Z,
                {}};
  if (volume.info.has_geometry) result.space = {volume.info.geometry, volume.info.native.space};

  for (const std::string& line : ToEightBit(volume, options.rule, result.voxels.data()))
    std::printf("%s\n", line.c_str());
  return result;
}

void Convert(const Options& options) {
  Progress progress = MakeProgress("volseg-convert", options.progress);
  const Format output = FormatOf(options.output);
  if (output == Format::Unknown)
    throw Failure(options.output + ": unsupported output format (known: " + KnownEndings() + ")");
  Result result;
  try {
    result = ReadAndConvert(options, output, progress);
  } catch (const FieldError& error) {
    throw Failure(options.input + ": " + error.what());
  } catch (const UsageError&) {
    throw;
  } catch (const Failure& failure) {
    throw Failure(options.input + ": " + failure.what());
  }
  if (!options.like.empty()) result.space = LikeSpace(options.like, options.input, options.output, result);
  std::vector<std::string> warnings;
  try {
    const std::int64_t total = result.W * result.H * result.Z;
    BeginStep(progress, "writing " + options.output);
    WriteVolume8(options.output, result.voxels.data(), result.W, result.H, result.Z, result.space, warnings,
                 [&](std::int64_t done) { ShowProgress(progress, done, total); });
    EndStep(progress);
  } catch (const FieldError& error) {
    throw Failure(options.output + ": " + error.what());
  }
  PrintWarnings(options.output, warnings);
  std::printf("%s: %s file, %s voxels, 8-bit\n", options.output.c_str(), FormatName(output),
              Extents(result.W, result.H, result.Z).c_str());
}

}  // namespace

// ITK's NRRD reader leaks its parser state when it fails on a damaged file,
// and its TIFF writer its state when a write fails; the leak checker of the
// sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libITKNrrdIO\nleak:libitktiff\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
  PrepareToolSignals();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    Options options;
    const Request request = ParseCommandLine(argc, argv, options);
    if (const std::optional<int> code = AnswerHelpOrVersion(request, "volseg-convert", Usage())) return *code;
    Convert(options);
    return 0;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "volseg-convert: %s\n", error.what());
    return kExitBadCommandLine;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "volseg-convert: %s\n", failure.what());
  } catch (const std::bad_alloc&) {
    std::fputs("volseg-convert: not enough memory for this volume\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "volseg-convert: %s\n", error.what());
  }
  return kExitFailed;
}
