// Turns F2DT images, or planes of F3DT volumes, into one greyscale PNG: the
// pictures side by side, left to right, on a grey ground.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/png_output.h"
#include "image/containers.h"
#include "image/planes.h"
#include "image/volume_file.h"
#include "system/termination.h"

namespace {

constexpr const char* kUsage =
    "Usage: f2dt_png [--scale N] OUT.png SOURCE [SOURCE...]\n"
    "Writes the sources side by side into one 8-bit greyscale PNG.\n"
    "  SOURCE          an F2DT image file, or VOLUME.f3dt:AXIS:INDEX for a plane\n"
    "                  of an F3DT volume (axis 0: z = INDEX, W x H; axis 1:\n"
    "                  y = INDEX, depth x W; axis 2: x = INDEX, H x depth)\n"
    "  --scale N       enlarge every picture N times (default 1)\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "OUT.png is replaced only once the new picture is complete.\n"
    "Exit code: 0 written, 1 a source could not be read or the picture not written\n"
    "(a previous OUT.png stays as it was), 2 a bad command line.\n";

constexpr int kGap = 8;
constexpr unsigned char kGround = 96;

bool ParseInt(std::string_view text, int& value) {
  if (text.empty()) return false;
  std::string copy(text);
  char* end = nullptr;
  long parsed = std::strtol(copy.c_str(), &end, 10);
  if (*end != '\0' || parsed < -2147483647L || parsed > 2147483647L) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool LoadPlane(const std::string& path, int axis, int index, F2DTModel<unsigned char>& image, std::string& reason) {
  F3DTModel<unsigned char> volume;
  if (!LoadF3DT(path, volume, reason)) return false;
  if (ExtractPlane(volume, axis, index, image)) return true;
  reason = "axis must be 0, 1 or 2";
  return false;
}

// FILE, or FILE:AXIS:INDEX for a plane of a volume.
bool LoadSource(const std::string& source, F2DTModel<unsigned char>& image, std::string& reason) {
  const std::size_t last = source.rfind(':');
  const std::size_t before = last == std::string::npos || last == 0 ? std::string::npos : source.rfind(':', last - 1);
  int axis = 0;
  int index = 0;
  if (before != std::string::npos && ParseInt(std::string_view(source).substr(before + 1, last - before - 1), axis) &&
      ParseInt(std::string_view(source).substr(last + 1), index)) {
    return LoadPlane(source.substr(0, before), axis, index, image, reason);
  }
  return LoadF2DT(source, image, reason);
}

// Where the pictures go: each enlarged `scale` times, side by side, 8 pixels
// apart; sizes in 64 bits, as a wide picture times the scale passes 2^31.
struct Layout {
  std::int64_t width = 1;
  std::int64_t height = 1;
};

Layout Arrange(const std::vector<F2DTModel<unsigned char>>& pictures, int scale) {
  std::int64_t width = 0;
  std::int64_t height = 0;
  for (const auto& picture : pictures) {
    width += std::int64_t{picture.W} * scale + (width > 0 ? kGap : 0);
    height = std::max(height, std::int64_t{picture.H} * scale);
  }
  return {std::max<std::int64_t>(width, 1), std::max<std::int64_t>(height, 1)};
}

// Row `y` of the composed picture, on the grey ground.
void ComposeRow(const std::vector<F2DTModel<unsigned char>>& pictures, int scale, std::int64_t y,
                std::vector<unsigned char>& row) {
  std::fill(row.begin(), row.end(), kGround);
  std::int64_t left = 0;
  for (const auto& picture : pictures) {
    const std::int64_t width = std::int64_t{picture.W} * scale;
    if (y < std::int64_t{picture.H} * scale) {
      const int source_row = static_cast<int>(y / scale);
      for (std::int64_t x = 0; x < width; ++x) row[left + x] = picture(source_row, static_cast<int>(x / scale));
    }
    left += width + kGap;
  }
}

bool WritePicture(const std::string& path, const std::vector<F2DTModel<unsigned char>>& pictures, int scale,
                  const Layout& layout, std::string& reason) {
  std::vector<unsigned char> row(static_cast<std::size_t>(layout.width));
  return WritePng(path, layout.width, layout.height, 1,
                  [&](std::int64_t y, unsigned char* pixels) {
                    ComposeRow(pictures, scale, y, row);
                    std::copy(row.begin(), row.end(), pixels);
                  },
                  reason);
}

// Loads the sources and writes the picture; the exit code.
int Convert(const std::vector<std::string>& arguments, int scale) {
  std::vector<F2DTModel<unsigned char>> pictures(arguments.size() - 1);
  for (std::size_t k = 1; k < arguments.size(); ++k) {
    std::string reason;
    if (!LoadSource(arguments[k], pictures[k - 1], reason)) {
      std::fprintf(stderr, "f2dt_png: %s: %s\n", arguments[k].c_str(), reason.c_str());
      return 1;
    }
  }
  const Layout layout = Arrange(pictures, scale);
  if (layout.width > PNG_USER_WIDTH_MAX || layout.height > PNG_USER_HEIGHT_MAX) {
    std::fprintf(stderr, "f2dt_png: the picture would be %lld x %lld pixels; PNG allows at most %d x %d\n",
                 static_cast<long long>(layout.width), static_cast<long long>(layout.height), PNG_USER_WIDTH_MAX,
                 PNG_USER_HEIGHT_MAX);
    return 1;
  }
  std::string reason;
  if (!WritePicture(arguments[0], pictures, scale, layout, reason)) {
    std::fprintf(stderr, "f2dt_png: cannot write %s: %s\n", arguments[0].c_str(), reason.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareToolSignals();
  int scale = 1;
  std::vector<std::string> arguments;
  std::string error;
  const Request request = ReadCommandLine(argc, argv, arguments, [&](ArgumentReader& reader, const Argument& argument) {
    std::string_view value;
    if (argument.name != "--scale") {
      error = "unknown option " + Shown(argument.name) + " (f2dt_png --help lists the options)";
      return false;
    }
    if (OptionValue(reader, argument, value) && ParseInt(value, scale) && scale >= 1 && scale <= 64) return true;
    error = "--scale needs a whole number from 1 to 64";
    return false;
  });
  if (const std::optional<int> code = AnswerHelpOrVersion(request, "f2dt_png", kUsage)) return *code;
  if (request == Request::Refused) {
    std::fprintf(stderr, "f2dt_png: %s\n", error.c_str());
    return 2;
  }
  for (const std::string& path : arguments) {
    const std::string problem = PathProblem(path);
    if (problem.empty()) continue;
    std::fprintf(stderr, "f2dt_png: %s\n", problem.c_str());
    return 2;
  }
  if (arguments.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return Convert(arguments, scale);
  } catch (const std::bad_alloc&) {
    std::fputs("f2dt_png: not enough memory\n", stderr);
    return 1;
  }
}
