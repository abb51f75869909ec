// Writes a synthetic 8-bit volume (F3DT) for demonstrations and tests: nested
// ellipsoids and a few spherical blobs at distinct grey levels over a
// background, plus seeded noise. The same options always give the same file.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/f3dt_output.h"
#include "image/containers.h"
#include "system/termination.h"

namespace {

constexpr const char* kUsage =
    "Usage: make_phantom --out FILE [options]\n"
    "Writes an 8-bit F3DT phantom volume: nested ellipsoids (grey levels 90, 150, 230)\n"
    "and spherical blobs (grey level 200) over a background (30), plus noise.\n"
    "  --out FILE      volume file to write (replaced once the new one is complete)\n"
    "  --width W       voxels along x (default 64)\n"
    "  --height H      voxels along y (default 64)\n"
    "  --depth Z       voxels along z (default 32)\n"
    "  --blobs N       number of blobs (default 3)\n"
    "  --noise A       noise amplitude in grey levels, 0 for none (default 12)\n"
    "  --seed S        seed of the blob positions and the noise (default 1)\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "Options take their value as --option VALUE or --option=VALUE.\n"
    "Exit code: 0 written, 1 the file could not be written (a previous FILE stays\n"
    "as it was), 2 a bad command line.\n";

struct Options {
  std::string out;
  std::int64_t width = 64, height = 64, depth = 32;
  std::int64_t blobs = 3;
  std::int64_t noise = 12;
  std::int64_t seed = 1;  // 0 or more
};

// splitmix64: small, fast and the same on every platform.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

bool ParseNumber(std::string_view given, std::int64_t low, std::int64_t high, std::int64_t& value) {
  const std::string text(given);
  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// The whole-number options: where each goes and the values it takes.
struct NumberOption {
  std::string_view name;
  std::int64_t low, high;
  std::int64_t Options::*field;
};

const NumberOption kNumberOptions[] = {
    {"--width", 1, 2147483647, &Options::width}, {"--height", 1, 2147483647, &Options::height},
    {"--depth", 1, 2147483647, &Options::depth}, {"--blobs", 0, 1000, &Options::blobs},
    {"--noise", 0, 255, &Options::noise},        {"--seed", 0, INT64_MAX, &Options::seed},
};

// Reads the options; on a bad one `error` names it and says why.
Request ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string> others;
  const Request request = ReadCommandLine(argc, argv, others, [&](ArgumentReader& reader, const Argument& argument) {
    const NumberOption* number = nullptr;
    for (const NumberOption& option : kNumberOptions) number = option.name == argument.name ? &option : number;
    if (argument.name != "--out" && number == nullptr) {
      error = "unknown option " + Shown(argument.text);
      return false;
    }
    std::string_view value;
    if (!OptionValue(reader, argument, value)) {
      error = Shown(argument.name) + " needs a value";
      return false;
    }
    if (number == nullptr) {
      options.out = value;
      error = PathProblem(options.out);
      return error.empty();
    }
    if (ParseNumber(value, number->low, number->high, options.*number->field)) return true;
    error = std::string(argument.name) + " takes a whole number from " + std::to_string(number->low) + " to " +
            std::to_string(number->high) + ", not \"" + Shown(value) + "\"";
    return false;
  });
  if (request != Request::Run) return request;
  if (!others.empty()) error = "unexpected argument " + Shown(others.front());
  if (error.empty() && options.out.empty()) error = "--out FILE is required";
  return error.empty() ? Request::Run : Request::Refused;
}

struct Blob {
  double x, y, z, radius;
};

// Grey level of the shape at (x, y, z), coordinates scaled to [-1, 1].
int ShapeLevel(double x, double y, double z, const std::vector<Blob>& blobs) {
  for (const Blob& blob : blobs) {
    double dx = x - blob.x, dy = y - blob.y, dz = z - blob.z;
    if (dx * dx + dy * dy + dz * dz <= blob.radius * blob.radius) return 200;
  }
  double r = x * x / 0.81 + y * y / 0.64 + z * z / 0.72;
  if (r <= 0.04) return 230;
  if (r <= 0.25) return 150;
  if (r <= 1.0) return 90;
  return 30;
}

void Fill(F3DTModel<unsigned char>& volume, const Options& options) {
  Random random{static_cast<std::uint64_t>(options.seed)};
  std::vector<Blob> blobs;
  for (int i = 0; i < options.blobs; ++i) {
    double angle = 6.283185307179586 * random.Unit();
    double distance = 0.55 + 0.15 * random.Unit();
    blobs.push_back({distance * std::cos(angle), distance * std::sin(angle), 0.6 * (random.Unit() - 0.5),
                     0.08 + 0.08 * random.Unit()});
  }
  auto scaled = [](std::int64_t i, std::int64_t n) { return n <= 1 ? 0.0 : 2.0 * i / (n - 1) - 1.0; };
  std::int64_t index = 0;
  for (std::int64_t z = 0; z < volume.Z; ++z) {
    for (std::int64_t y = 0; y < volume.H; ++y) {
      for (std::int64_t x = 0; x < volume.W; ++x, ++index) {
        int level = ShapeLevel(scaled(x, volume.W), scaled(y, volume.H), scaled(z, volume.Z), blobs);
        if (options.noise > 0) {
          std::uint64_t bits = random.Next();
          std::uint64_t spread = static_cast<std::uint64_t>(options.noise) + 1;
          // Sum of two uniform draws: a triangular noise within +/- the amplitude.
          level += static_cast<int>((bits & 0xFFFF) % spread + ((bits >> 16) & 0xFFFF) % spread) - static_cast<int>(options.noise);
          level = level < 0 ? 0 : (level > 255 ? 255 : level);
        }
        volume(index) = static_cast<unsigned char>(level);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  PrepareToolSignals();
  Options options;
  std::string error;
  const Request request = ParseOptions(argc, argv, options, error);
  if (const std::optional<int> code = AnswerHelpOrVersion(request, "make_phantom", kUsage)) return *code;
  if (request == Request::Refused) {
    std::fprintf(stderr, "make_phantom: %s (make_phantom --help lists the options)\n", error.c_str());
    return 2;
  }
  F3DTModel<unsigned char> volume;
  try {
    Resize(volume, options.width, options.height, options.depth);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "make_phantom: not enough memory for %lld x %lld x %lld voxels\n",
                 static_cast<long long>(options.width), static_cast<long long>(options.height),
                 static_cast<long long>(options.depth));
    return 1;
  }
  Fill(volume, options);
  std::string reason;
  if (!WriteWholeF3DT(options.out, volume.data, volume.W, volume.H, volume.Z, reason)) {
    std::fprintf(stderr, "make_phantom: cannot write %s: %s\n", options.out.c_str(), reason.c_str());
    return 1;
  }
  return 0;
}
