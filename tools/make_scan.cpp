// Writes a synthetic scan for demonstrations and tests, in any format that
// volseg-convert writes, with its place in space: a head CT (16-bit signed,
// Hounsfield units: air, scalp, skull, brain with ventricles; 0.957 x 0.957
// x 1.5 mm, LPS) or a skull-stripped brain MRI (16-bit unsigned, T1-like:
// CSF, grey matter, white matter on a background of exact zeros; 0.5 mm,
// RAS). The tissues are nested shapes with folded boundaries, partial
// volumes at their edges and seeded Gaussian noise. The same options always
// give the same file. These are made-up volumes, not scans of anybody.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "formats/volume_output.h"
#include "system/termination.h"

namespace {

constexpr const char* kUsage =
    "Usage: make_scan --kind ct|mri --out FILE [options]\n"
    "Writes a synthetic scan (not of anybody) in the format FILE's ending names\n"
    "(.nii, .nii.gz, .nrrd, .nhdr, .mha, .mhd; replaced once the new one is complete):\n"
    "  --kind ct       a head CT: 16-bit signed Hounsfield units, air (-1000), scalp\n"
    "                  (-100), skull (1000), brain (grey 40, white 28), ventricles (8);\n"
    "                  256 x 256 x 108 voxels of 0.957 x 0.957 x 1.5 mm, LPS\n"
    "  --kind mri      a skull-stripped T1 brain MRI: 16-bit unsigned, background 0,\n"
    "                  CSF (250), grey matter (650), white matter (950); 280 x 336 x 240\n"
    "                  voxels of 0.5 mm, RAS\n"
    "  --width W, --height H, --depth Z   other extents (the same spacing)\n"
    "  --seed S        seed of the noise (default 1)\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "Exit code: 0 written, 1 the file could not be written (a previous FILE stays\n"
    "as it was), 2 a bad command line.\n";

struct Options {
  std::string kind;
  std::string out;
  std::int64_t width = 0, height = 0, depth = 0;  // 0: the kind's own
  std::int64_t seed = 1;
};

// splitmix64, and normal deviates from it by Box-Muller.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Unit() { return (static_cast<double>(Next() >> 11) + 0.5) * 0x1.0p-53; }
  double Normal() { return std::sqrt(-2.0 * std::log(Unit())) * std::cos(6.283185307179586 * Unit()); }
};

// The depth in millimetres of a point below the surface of an ellipsoid
// centred at 0 with semi-axes a (negative outside), roughly.
double Depth(double x, double y, double z, double ax, double ay, double az) {
  const double r = std::sqrt((x / ax) * (x / ax) + (y / ay) * (y / ay) + (z / az) * (z / az));
  return (1.0 - r) * (ax + ay + az) / 3.0;
}

// How far a point lies inside a boundary at `depth` below the surface,
// from 0 (outside) to 1, over one voxel: the partial volume at an edge.
double Inside(double d, double boundary, double voxel) {
  return std::clamp((d - boundary) / voxel + 0.5, 0.0, 1.0);
}

// Folds of a tissue boundary, in millimetres.
double Folds(double x, double y, double z) {
  return 2.5 * std::sin(x / 6.0 + 1.0) * std::sin(y / 7.5) * std::cos(z / 6.5) + 1.0 * std::sin((x + y) / 3.5);
}

double Ventricles(double x, double y, double z) {
  double inside = 0.0;
  for (double side : {-1.0, 1.0}) {
    const double dx = (x - side * 11.0) / 6.0, dy = (y + 4.0) / 20.0, dz = (z - 8.0) / 11.0;
    inside = std::max(inside, std::clamp((1.0 - (dx * dx + dy * dy + dz * dz)) * 4.0, 0.0, 1.0));
  }
  return inside;
}

struct Kind {
  std::int64_t W, H, Z;
  Geometry geometry;
  ElementType type;
};

Kind KindOf(const Options& options) {
  Kind kind;
  if (options.kind == "ct") {
    kind = {256, 256, 108, {}, ElementType::Int16};
    kind.geometry.spacing = {0.957, 0.957, 1.5};
  } else {
    kind = {280, 336, 240, {}, ElementType::UInt16};
    kind.geometry.spacing = {0.5, 0.5, 0.5};
    kind.geometry.direction = {-1, 0, 0, 0, -1, 0, 0, 0, 1};  // RAS axes, in ITK's LPS terms
  }
  if (options.width > 0) kind.W = options.width;
  if (options.height > 0) kind.H = options.height;
  if (options.depth > 0) kind.Z = options.depth;
  // Centred on the origin of the scanner.
  for (int k = 0; k < 3; ++k) {
    const std::int64_t n = k == 0 ? kind.W : (k == 1 ? kind.H : kind.Z);
    const double half = -0.5 * static_cast<double>(n - 1) * kind.geometry.spacing[k];
    kind.geometry.origin[k] = kind.geometry.direction[k * 3 + k] * half;
  }
  return kind;
}

// A CT value at (x, y, z) mm from the head's centre.
double CtValue(double x, double y, double z, double voxel, Random& random) {
  const double d = Depth(x, y, z, 76.0, 96.0, 84.0);
  const double scalp = Inside(d, 0.0, voxel), skull = Inside(d, 9.0, voxel), brain = Inside(d, 16.0, voxel);
  const double white = Inside(d + Folds(x, y, z), 22.0, voxel);
  double value = -1000.0 + scalp * (-100.0 + 1000.0);
  value += skull * (1000.0 - -100.0);
  value += brain * (40.0 - 1000.0);
  value += white * (28.0 - 40.0);
  value += brain * Ventricles(x, y, z) * (8.0 - (28.0 * white + 40.0 * (1.0 - white)));
  return value + random.Normal() * (scalp > 0.0 ? 6.0 : 4.0);
}

// An MRI value, 0 outside the brain.
double MriValue(double x, double y, double z, double voxel, Random& random) {
  const double d = Depth(x, y, z, 66.0, 80.0, 56.0);
  const double brain = Inside(d, 0.0, voxel);
  if (brain <= 0.0) return 0.0;
  const double folds = Folds(x, y, z);
  const double grey = Inside(d + 0.3 * folds, 1.2, voxel);
  // The cortex follows the folds; deep grey nuclei sit beside the ventricles.
  double white = std::min(Inside(d + 2.2 * folds, 8.0, voxel), Inside(d, 3.0, voxel));
  for (double side : {-1.0, 1.0}) {
    const double dx = (x - side * 19.0) / 8.0, dy = (y + 2.0) / 12.0, dz = (z + 2.0) / 8.0;
    white *= 1.0 - std::clamp((1.0 - (dx * dx + dy * dy + dz * dz)) * 4.0, 0.0, 1.0);
  }
  double value = 250.0 + grey * (650.0 - 250.0) + white * (950.0 - 650.0);
  value += Ventricles(x, y, z) * (250.0 - value);
  value *= 1.0 + 0.04 * x / 66.0;  // a gentle bias field
  return std::max(1.0, brain * value + random.Normal() * 25.0);
}

bool ParseNumber(std::string_view given, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const std::string text(given);
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

Request ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string> others;
  const Request request = ReadCommandLine(argc, argv, others, [&](ArgumentReader& reader, const Argument& argument) {
    std::string_view value;
    const std::string name(argument.name);
    if (!OptionValue(reader, argument, value)) {
      error = Shown(name) + " needs a value";
      return false;
    }
    if (name == "--kind") {
      options.kind = value;
      if (options.kind == "ct" || options.kind == "mri") return true;
      error = "--kind takes ct or mri, not \"" + Shown(options.kind) + "\"";
      return false;
    }
    if (name == "--out") {
      options.out = value;
      error = PathProblem(options.out);
      return error.empty();
    }
    std::int64_t* field = name == "--width" ? &options.width
                          : name == "--height" ? &options.height
                          : name == "--depth" ? &options.depth
                          : name == "--seed" ? &options.seed
                                             : nullptr;
    if (field == nullptr) {
      error = "unknown option " + Shown(name);
      return false;
    }
    const std::int64_t low = field == &options.seed ? 0 : 1;
    if (ParseNumber(value, low, field == &options.seed ? INT64_MAX : 32767, *field)) return true;
    error = name + " takes a whole number from " + std::to_string(low) + " to " +
            (field == &options.seed ? std::string("2^63 - 1") : std::string("32767")) + ", not \"" +
            Shown(value) + "\"";
    return false;
  });
  if (request != Request::Run) return request;
  if (!others.empty()) error = "unexpected argument " + Shown(others.front());
  if (error.empty() && options.kind.empty()) error = "--kind ct or --kind mri is required";
  if (error.empty() && options.out.empty()) error = "--out FILE is required";
  return error.empty() ? Request::Run : Request::Refused;
}

// Writes the scan slice by slice.
void WriteScan(const Options& options) {
  const Kind kind = KindOf(options);
  VolumeOutput output;
  BeginVolumeOutput(options.out, kind.W, kind.H, kind.Z, {kind.geometry, {}}, output, kind.type);
  Random random{static_cast<std::uint64_t>(options.seed)};
  const Geometry& g = kind.geometry;
  const double voxel = std::min({g.spacing[0], g.spacing[1], g.spacing[2]});
  std::vector<std::int16_t> slice(static_cast<std::size_t>(kind.W * kind.H));
  for (std::int64_t k = 0; k < kind.Z; ++k) {
    for (std::int64_t j = 0; j < kind.H; ++j) {
      for (std::int64_t i = 0; i < kind.W; ++i) {
        // The voxel's place: origin + direction * (index * spacing).
        double p[3];
        for (int r = 0; r < 3; ++r)
          p[r] = g.origin[r] + g.direction[r * 3 + 0] * i * g.spacing[0] + g.direction[r * 3 + 1] * j * g.spacing[1] +
                 g.direction[r * 3 + 2] * k * g.spacing[2];
        const double value = options.kind == "ct" ? CtValue(p[0], p[1], p[2], voxel, random)
                                                  : MriValue(p[0], p[1], p[2], voxel, random);
        const double rounded = std::floor(value + 0.5);
        std::int16_t stored = 0;
        if (kind.type == ElementType::Int16) {
          stored = static_cast<std::int16_t>(std::clamp(rounded, -32768.0, 32767.0));
        } else {
          const auto unsigned_value = static_cast<std::uint16_t>(std::clamp(rounded, 0.0, 65535.0));
          stored = static_cast<std::int16_t>(unsigned_value);
        }
        slice[static_cast<std::size_t>(j * kind.W + i)] = stored;
      }
    }
    WriteVolumeOutput(output, slice.data(), kind.W * kind.H);
  }
  std::vector<std::string> warnings;
  CommitVolumeOutput(output, warnings);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareToolSignals();
  Options options;
  std::string error;
  const Request request = ParseOptions(argc, argv, options, error);
  if (const std::optional<int> code = AnswerHelpOrVersion(request, "make_scan", kUsage)) return *code;
  if (request == Request::Refused) {
    std::fprintf(stderr, "make_scan: %s (make_scan --help lists the options)\n", error.c_str());
    return 2;
  }
  try {
    WriteScan(options);
    return 0;
  } catch (const FieldError& failure) {
    std::fprintf(stderr, "make_scan: %s: %s\n", options.out.c_str(), failure.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "make_scan: not enough memory\n");
  }
  return 1;
}
