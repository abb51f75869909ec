#include "common/png_output.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/output_file.h"

namespace {

// Where libpng's bytes go: the temporary file of the result, or, for a
// target that is a device or a pipe (which cannot be replaced), the target
// itself. The first failed write keeps its reason; libpng is then stopped.
struct PngSink {
  OutputFile file;
  std::FILE* stream = nullptr;
  std::string reason;
  std::string library_error;  // what libpng said when it stopped
};

// libpng's own handlers print to standard error: its error becomes the
// reason of the one line the caller prints, its warnings are dropped.
[[noreturn]] void StopPng(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink != nullptr && message != nullptr) sink->library_error = message;
  png_longjmp(png, 1);
}

void IgnorePngWarning(png_structp, png_const_charp) {}

void WriteToSink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->stream != nullptr) {
    errno = 0;
    if (std::fwrite(data, 1, length, sink->stream) == length) return;
    sink->reason = errno != 0 ? std::strerror(errno) : "a failed write";
  } else if (WriteOutputFile(sink->file, data, length, sink->reason)) {
    return;
  }
  png_error(png, "write failed");
}

void FlushSink(png_structp) {}

// Hands the picture to libpng row by row, so only one row is ever held.
// libpng reports its errors by a long jump back here.
bool WriteRows(png_structp png, png_infop info, PngSink& sink, std::int64_t width, std::int64_t height, int channels,
               const std::function<void(std::int64_t, unsigned char*)>& fill, std::vector<unsigned char>& row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, &sink, WriteToSink, FlushSink);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::int64_t y = 0; y < height; ++y) {
    fill(y, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

// Opens the sink: a regular file or a new one through a temporary file, an
// existing device or pipe directly.
bool OpenSink(const std::string& path, PngSink& sink, std::string& reason) {
  const FileIdentity target = GetFileIdentity(path);
  if (!target.exists || target.regular) return BeginOutputFile(path, sink.file, reason);
  sink.stream = std::fopen(path.c_str(), "wb");
  if (sink.stream == nullptr) reason = std::strerror(errno);
  return sink.stream != nullptr;
}

// Commits what libpng wrote, or drops it.
bool CloseSink(PngSink& sink, bool written, std::string& reason) {
  if (sink.stream != nullptr) {
    errno = 0;
    const bool closed = std::fclose(sink.stream) == 0;
    if (!closed && written) reason = errno != 0 ? std::strerror(errno) : "a failed write";
    return closed && written;
  }
  if (!written) {
    AbandonOutputFile(sink.file);
    return false;
  }
  return CommitOutputFile(sink.file, reason);
}

}  // namespace

bool WritePng(const std::string& path, std::int64_t width, std::int64_t height, int channels,
              const std::function<void(std::int64_t y, unsigned char* pixels)>& row_of, std::string& reason) {
  std::vector<unsigned char> row(static_cast<std::size_t>(width * channels));
  PngSink sink;
  if (!OpenSink(path, sink, reason)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, StopPng, IgnorePngWarning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  const bool written = info != nullptr && WriteRows(png, info, sink, width, height, channels, row_of, row);
  png_destroy_write_struct(&png, &info);
  if (!written)
    reason = !sink.reason.empty()           ? sink.reason
             : !sink.library_error.empty() ? "the PNG library failed: " + sink.library_error
                                           : "the PNG library failed";
  return CloseSink(sink, written, reason);
}

