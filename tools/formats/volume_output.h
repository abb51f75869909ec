// Writing a volume (a label map, a converted scan, a made-up scan) in the
// format that the path's ending names, piece by piece in voxel order,
// committed whole or not at all, with its place in space. Voxels are 8-bit
// unsigned unless another element type is given: NIfTI, NRRD and MetaImage
// take every type, F3DT its own four (8-bit, 32-bit integer, float,
// double), TIFF 8 bits only.
//
// F3DT goes through a temporary file renamed over the path (it keeps no
// geometry). NIfTI (.nii, .nii.gz), NRRD (.nrrd with its data, .nhdr with a
// .raw beside it) and MetaImage (.mha, .mhd with a .raw) are written by us
// into a hidden folder beside the path (system/staged_output.h) and moved
// into place on commit. TIFF is handed whole to ITK at the commit, read back
// and compared: it cannot be written piece by piece.
//
// The geometry: a source's own header fields where the output has the
// source's format (NIfTI's qform and sform with their codes, NRRD's space
// fields, MetaImage's transform, copied as stored), otherwise made from
// ITK's geometry. Failures throw FieldError, one line without the path; a
// previous file at the path stays as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/field_format.h"
#include "formats/field_types.h"
#include "formats/native_headers.h"
#include "platform/output_file.h"
#include "system/staged_output.h"

struct OutputSpace {
  Geometry geometry;
  NativeSpace native;  // the source's own fields (format Unknown: none)
};

// The compressor of a .nii.gz output (formats/volume_output.cpp).
struct GzipWriter;
struct GzipWriterEnd {
  void operator()(GzipWriter* writer) const;
};

struct VolumeOutput {
  Format format = Format::Unknown;
  std::string path;
  std::int64_t W = 0, H = 0, Z = 0;
  ElementType type = ElementType::UInt8;
  std::int64_t written = 0;  // voxels so far
  OutputSpace space;
  OutputFile file;      // the file the voxels go to
  StagedOutput staged;  // the hidden folder of the field formats
  std::string header;   // a detached header, written at the commit
  std::unique_ptr<GzipWriter, GzipWriterEnd> gzip;
  std::vector<unsigned char> whole;  // TIFF: the voxels, for ITK
  bool open = false;
  VolumeOutput() = default;
  VolumeOutput(const VolumeOutput&) = delete;
  VolumeOutput& operator=(const VolumeOutput&) = delete;
  ~VolumeOutput();
};

struct FieldInfo;

// Empty, or why writing a volume at `path` would take the voxels from under
// the header of `source`: `path` is a detached header whose data file holds
// them, and not `source` itself (which is then replaced whole).
std::string TakesVoxelsOf(const FieldInfo& source, const std::string& path);

// Whether the format is written piece by piece (all but TIFF).
bool WritesInPieces(Format format);

// Starts the output of W x H x Z voxels of `type`.
void BeginVolumeOutput(const std::string& path, std::int64_t W, std::int64_t H, std::int64_t Z,
                       const OutputSpace& space, VolumeOutput& output, ElementType type = ElementType::UInt8);
// Appends `count` voxels of the output's type (in the machine's order).
void WriteVolumeOutput(VolumeOutput& output, const void* voxels, std::int64_t count);
// Puts the complete file in place; the warnings of the libraries are added.
void CommitVolumeOutput(VolumeOutput& output, std::vector<std::string>& warnings);
// Removes what was written; the path is not touched. Also done by the
// destructor of an output that was not committed.
void AbandonVolumeOutput(VolumeOutput& output);
