// Volumes of the formats of the field, read through ITK (NIfTI, NRRD,
// MetaImage, TIFF, a TIFF stack, a DICOM series) or from F3DT: the voxels in
// the element type the file holds, x fastest, then y, then z (the first,
// second and third index of the image as the file stores it), with the
// geometry ITK reports. Reading is in two steps, so that a caller can check
// the size before the voxels are read. A damaged file is refused, never
// filled up: data that end early, a compressed stream cut short, a series
// with a missing or short slice. Failures are thrown as FieldError, one line
// without the path; what the libraries warn about comes back as warnings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/field_types.h"
#include "formats/native_headers.h"

// How ITK is to read a file or a series (formats/field_reader.cpp).
struct ItkSource;

// What a volume file holds, known before its voxels are read.
struct FieldInfo {
  std::string path;
  std::string kind;  // "NIfTI file", "DICOM series of 4 slices", "F3DT file", ...
  std::int64_t W = 0, H = 0, Z = 0;
  ElementType type = ElementType::UInt8;
  Geometry geometry;
  bool has_geometry = false;  // false for F3DT, which has none
  int copies_while_reading = 1;  // copies of the voxels in memory at once while they are read
  std::vector<std::string> warnings;
  // The header in the format's own terms: its geometry fields, and where the
  // stored values lie when they can be read chunk by chunk (F3DT, NIfTI,
  // NRRD and MetaImage with raw or gzip data).
  NativeHeader native;
  std::vector<std::string> tiff_slices;  // a TIFF stack: its files in order
  // How to read it: through ITK, or the type code of an F3DT file.
  std::shared_ptr<const ItkSource> itk_source;
  int f3dt_code = 0;
};

// A volume read into memory; `voxels` points to W x H x Z elements of `type`.
struct FieldVolume {
  FieldInfo info;
  std::shared_ptr<const void> owner;  // keeps the voxels
  const void* voxels = nullptr;
};

// Reads what `path` holds: a file of a known format, or a folder (a TIFF
// stack or a DICOM series).
FieldInfo OpenFieldVolume(const std::string& path);

// Whether `path` names one of the files the volume is read from: the file
// itself, the data file of its header, a slice of its series or stack.
bool IsFileOfVolume(const FieldInfo& info, const std::string& path);

// Checks that the data are all there, then reads the voxels. ITK may hold the
// file's voxels twice while it reads. The volume's info may be more exact
// than the one given (the distance between the slices of a DICOM series).
FieldVolume ReadFieldVolume(const FieldInfo& info);

// Calls `visit` with `values` as `const T*` of `type`.
template <typename Visit>
decltype(auto) VisitElements(ElementType type, const void* v, Visit&& visit) {
  switch (type) {
    case ElementType::Int8: return visit(static_cast<const std::int8_t*>(v));
    case ElementType::UInt8: return visit(static_cast<const std::uint8_t*>(v));
    case ElementType::Int16: return visit(static_cast<const std::int16_t*>(v));
    case ElementType::UInt16: return visit(static_cast<const std::uint16_t*>(v));
    case ElementType::Int32: return visit(static_cast<const std::int32_t*>(v));
    case ElementType::UInt32: return visit(static_cast<const std::uint32_t*>(v));
    case ElementType::Int64: return visit(static_cast<const std::int64_t*>(v));
    case ElementType::UInt64: return visit(static_cast<const std::uint64_t*>(v));
    case ElementType::Float32: return visit(static_cast<const float*>(v));
    default: return visit(static_cast<const double*>(v));
  }
}

// Calls `visit` with the voxels as `const T*` of the volume's element type.
template <typename Visit>
decltype(auto) VisitVoxels(const FieldVolume& volume, Visit&& visit) {
  return VisitElements(volume.info.type, volume.voxels, visit);
}
