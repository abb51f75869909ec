// The two headed raw file formats of the system: 3-D volumes (F3DT) and 2-D
// images (F2DT). A header of little-endian signed 32-bit integers (type code,
// extents) is followed by the elements exactly as they lie in the container.
//
// Reading refuses anything it cannot trust before it allocates: a missing or
// unreadable file, anything but a regular file, a short header, a wrong type
// code, negative extents, a header with an extent of 0 (no voxel), or one
// that announces more elements than the file holds. Writing refuses a target
// that is not a regular file, checks every write, and removes the partial file
// of a write that failed.
// Every routine returns false on failure and says why in `reason`.
#pragma once

#include <array>
#include <cstdint>
#include <new>
#include <string>

#include "image/containers.h"
#include "platform/block_io.h"
#include "platform/threads.h"

// Type codes of the formats, by element type.
template <typename T>
struct FileTypeCode;
template <>
struct FileTypeCode<unsigned char> {
  static constexpr int F2DT = 200, F3DT = 300;
};
template <>
struct FileTypeCode<int> {
  static constexpr int F2DT = 201, F3DT = 301;
};
template <>
struct FileTypeCode<float> {
  static constexpr int F2DT = 202, F3DT = 302;
};
template <>
struct FileTypeCode<double> {
  static constexpr int F2DT = 203, F3DT = 303;
};

// Volumes with more voxels than this are written by the streamed writer.
inline constexpr std::int64_t kBlockWriterVoxelLimit = 2000000000;

namespace volume_file_detail {

struct VolumeHeader {
  std::int32_t code = 0;
  std::int32_t W = 0;
  std::int32_t H = 0;
  std::int32_t Z = 0;
  std::int64_t element_bytes = 0;  // W * H * Z * element size
};

// Whether each extent fits the signed 32-bit field of a header.
bool HeaderHoldsExtents(std::int64_t W, std::int64_t H, std::int64_t Z);
// The 16-byte volume header: `code`, then W, H and Z, each little-endian in
// 32 bits. The extents must fit (HeaderHoldsExtents).
std::array<unsigned char, 16> EncodeVolumeHeader(int code, std::int64_t W, std::int64_t H, std::int64_t Z);

// Opens `fn` and accepts its header: the code, positive extents and a file
// long enough for every element. On failure `reason` says why.
bool OpenVolumeFile(const std::string& fn, int code, std::size_t element_size, FileHandle& file,
                    VolumeHeader& header, std::string& reason);
// Reads exactly `bytes` element bytes that follow the header, in slices on up
// to `threads` threads. With `bins`, the bytes are counted into its 256 bins
// as they are read.
bool ReadVolumeElements(const FileHandle& file, void* data, std::int64_t bytes, std::string& reason,
                        int threads = AvailableThreads(), std::int64_t* bins = nullptr);
// Writes a complete volume file. `refuse_existing` leaves an existing file
// untouched and fails; otherwise an existing file is overwritten.
bool WriteVolumeFile(const std::string& fn, int code, std::int64_t W, std::int64_t H, std::int64_t Z,
                     const void* data, std::size_t element_size, bool refuse_existing, std::string& reason);
// Writes a complete image file in place, holding a write lock over its bytes
// meanwhile.
bool WriteImageFile(const std::string& fn, int code, int W, int H, const void* data, std::size_t element_size,
                    std::string& reason);

}  // namespace volume_file_detail

// Reads volume `fn` into `R`. `R` is untouched unless the header is accepted;
// after a read error past the header `R` has the header's extents.
// The elements are read on up to `threads` threads; with `bins` (8-bit
// voxels only) they are counted into its 256 bins on the way.
template <typename T>
bool LoadF3DT_2(const std::string& fn, F3DTModel<T>& R, std::string& reason, int threads = AvailableThreads(),
                std::int64_t* bins = nullptr) {
  FileHandle file;
  volume_file_detail::VolumeHeader header;
  if (!volume_file_detail::OpenVolumeFile(fn, FileTypeCode<T>::F3DT, sizeof(T), file, header, reason)) return false;
  Resize(R, header.W, header.H, header.Z);
  return volume_file_detail::ReadVolumeElements(file, R.data, header.element_bytes, reason, threads,
                                                sizeof(T) == 1 ? bins : nullptr);
}

// As LoadF3DT_2, with any failure (an allocation failure too) turned into
// false and a reason for the caller's error line.
template <typename T>
bool LoadF3DT(const std::string& fn, F3DTModel<T>& R, std::string& reason, int threads = AvailableThreads(),
              std::int64_t* bins = nullptr) {
  try {
    return LoadF3DT_2(fn, R, reason, threads, bins);
  } catch (const std::bad_alloc&) {
    reason = "not enough memory for " + std::to_string(R.W) + " x " + std::to_string(R.H) + " x " +
             std::to_string(R.Z) + " voxels";
  } catch (...) {
    reason = "unexpected failure while reading";
  }
  return false;
}

// Block writer, for volumes of at most kBlockWriterVoxelLimit voxels: refuses
// an existing file.
template <typename T>
bool SaveF3DT_1(const F3DTModel<T>& I, const std::string& fn, std::string& reason) {
  return volume_file_detail::WriteVolumeFile(fn, FileTypeCode<T>::F3DT, I.W, I.H, I.Z, I.data, sizeof(T), true,
                                             reason);
}

// Streamed writer, for larger volumes: overwrites an existing file. The bytes
// written are the same as the block writer's.
template <typename T>
bool SaveF3DT_2(const F3DTModel<T>& I, const std::string& fn, std::string& reason) {
  return volume_file_detail::WriteVolumeFile(fn, FileTypeCode<T>::F3DT, I.W, I.H, I.Z, I.data, sizeof(T), false,
                                             reason);
}

// Writes volume `R` to `fn`, choosing the writer by its voxel count. Tests
// lower `block_writer_limit` to reach the streamed writer with small volumes.
template <typename T>
bool SaveF3DT(const F3DTModel<T>& R, const std::string& fn, std::string& reason,
              std::int64_t block_writer_limit = kBlockWriterVoxelLimit) {
  try {
    std::int64_t count = 0;
    bool huge = __builtin_mul_overflow(R.W, R.H, &count) || __builtin_mul_overflow(count, R.Z, &count);
    if (huge || count > block_writer_limit) return SaveF3DT_2(R, fn, reason);
    return SaveF3DT_1(R, fn, reason);
  } catch (...) {
    reason = "unexpected failure while writing";
    return false;
  }
}

template <typename T>
bool SaveF2DT_2(const F2DTModel<T>& I, const std::string& fn, std::string& reason) {
  return volume_file_detail::WriteImageFile(fn, FileTypeCode<T>::F2DT, I.W, I.H, I.data, sizeof(T), reason);
}

// Writes image `R` to `fn`, overwriting an existing regular file in place.
template <typename T>
bool SaveF2DT(const F2DTModel<T>& R, const std::string& fn, std::string& reason) {
  try {
    return SaveF2DT_2(R, fn, reason);
  } catch (...) {
    reason = "unexpected failure while writing";
    return false;
  }
}
