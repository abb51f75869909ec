// Turns F2DT images, or planes of F3DT volumes, into one greyscale PNG: the
// pictures side by side, left to right, on a grey ground.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "image/containers.h"
#include "image/planes.h"
#include "image/volume_file.h"
#include "platform/block_io.h"

namespace {

constexpr const char* kUsage =
    "Usage: f2dt_png [--scale N] OUT.png SOURCE [SOURCE...]\n"
    "Writes the sources side by side into one 8-bit greyscale PNG.\n"
    "  SOURCE          an F2DT image file, or VOLUME.f3dt:AXIS:INDEX for a plane\n"
    "                  of an F3DT volume (axis 0: z = INDEX, W x H; axis 1:\n"
    "                  y = INDEX, depth x W; axis 2: x = INDEX, H x depth)\n"
    "  --scale N       enlarge every picture N times (default 1)\n";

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

std::int32_t Int32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int b = 0; b < 4; ++b) value |= std::uint32_t{static_cast<unsigned char>(bytes[offset + b])} << (8 * b);
  return static_cast<std::int32_t>(value);
}

bool LoadF2DTImage(const std::string& path, F2DTModel<unsigned char>& image, std::string& reason) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, reason)) {
    reason = "cannot be read: " + reason;
    return false;
  }
  if (bytes.size() < 12 || Int32At(bytes, 0) != 200) {
    reason = "is not an 8-bit F2DT image";
    return false;
  }
  const std::int32_t W = Int32At(bytes, 4);
  const std::int32_t H = Int32At(bytes, 8);
  if (W < 0 || H < 0 || static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H) != bytes.size() - 12) {
    reason = "has a size that does not match its header";
    return false;
  }
  Resize(image, W, H);
  std::copy(bytes.begin() + 12, bytes.end(), image.data);
  return true;
}

bool LoadPlane(const std::string& path, int axis, int index, F2DTModel<unsigned char>& image, std::string& reason) {
  F3DTModel<unsigned char> volume;
  if (!LoadF3DT(path, volume, reason)) return false;
  if (axis == 0) {
    Resize(image, volume.GetW(), volume.GetH());
    GetZPlane(volume, image, index, -1, -1, 0, 0);
  } else if (axis == 1) {
    Resize(image, volume.GetZ(), volume.GetW());
    GetYPlane(volume, image, index, -1, -1, 0, 0);
  } else if (axis == 2) {
    Resize(image, volume.GetH(), volume.GetZ());
    GetXPlane(volume, image, index, -1, -1, 0, 0);
  } else {
    reason = "axis must be 0, 1 or 2";
    return false;
  }
  return true;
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
  return LoadF2DTImage(source, image, reason);
}

// The pictures, each enlarged `scale` times, side by side.
std::vector<unsigned char> Compose(const std::vector<F2DTModel<unsigned char>>& pictures, int scale, int& width,
                                   int& height) {
  width = 0;
  height = 0;
  for (const auto& picture : pictures) {
    width += picture.W * scale + (width > 0 ? kGap : 0);
    height = std::max(height, picture.H * scale);
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
  std::vector<unsigned char> canvas(static_cast<std::size_t>(width) * height, kGround);
  int left = 0;
  for (const auto& picture : pictures) {
    for (int y = 0; y < picture.H * scale; ++y)
      for (int x = 0; x < picture.W * scale; ++x)
        canvas[static_cast<std::size_t>(y) * width + left + x] = picture(y / scale, x / scale);
    left += picture.W * scale + kGap;
  }
  return canvas;
}

// Writes the PNG; on failure `reason` says why and no partial file is left.
bool WritePng(const std::string& path, const std::vector<unsigned char>& pixels, int width, int height,
              std::string& reason) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  bool written = false;
  errno = 0;  // a failed write of the library's leaves its reason here
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * width);
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  if (!written) reason = errno != 0 ? std::strerror(errno) : "the PNG library failed";
  if (std::fclose(file) != 0 && written) {
    reason = std::strerror(errno);
    written = false;
  }
  if (!written) std::remove(path.c_str());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 1;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--scale") {
      if (i + 1 >= argc || !ParseInt(argv[++i], scale) || scale < 1 || scale > 64) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      continue;
    }
    arguments.emplace_back(argument);
  }
  if (arguments.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<F2DTModel<unsigned char>> pictures(arguments.size() - 1);
  for (std::size_t k = 1; k < arguments.size(); ++k) {
    std::string reason;
    if (!LoadSource(arguments[k], pictures[k - 1], reason)) {
      std::fprintf(stderr, "f2dt_png: %s: %s\n", arguments[k].c_str(), reason.c_str());
      return 1;
    }
  }
  int width = 0;
  int height = 0;
  const std::vector<unsigned char> canvas = Compose(pictures, scale, width, height);
  std::string reason;
  if (!WritePng(arguments[0], canvas, width, height, reason)) {
    std::fprintf(stderr, "f2dt_png: cannot write %s: %s\n", arguments[0].c_str(), reason.c_str());
    return 1;
  }
  return 0;
}
