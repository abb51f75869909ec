#include "formats/volume_output.h"

#include <itkImage.h>
#include <itkImageFileWriter.h>
#include <itkImportImageFilter.h>
#include <itkTIFFImageIO.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "common/f3dt_output.h"
#include "formats/field_volume.h"
#include "formats/library_reports.h"
#include "platform/block_io.h"
#include "platform/file_system.h"
#include "system/file_size_limit.h"

struct GzipWriter {
  z_stream z{};
  std::vector<unsigned char> out = std::vector<unsigned char>(std::size_t{1} << 20);
};

void GzipWriterEnd::operator()(GzipWriter* writer) const {
  deflateEnd(&writer->z);
  delete writer;
}

namespace {

// The reason of a failed write that the libraries leave in errno, when it is
// one that a user can act on.
std::string WriteErrorReason(int error) {
  switch (error) {
    case EFBIG:
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EACCES:
    case EROFS: return std::strerror(error);
    default: return {};
  }
}

// The reason of a failed write that left no reason in errno: a file of the
// library's that reached the file size limit.
std::string LimitReason(const StagedOutput& staged) {
  const std::int64_t limit = FileSizeLimitBytes();
  std::vector<StagedFile> files;
  std::string ignored;
  if (limit < 0 || !ListStagedFiles(staged, files, ignored)) return {};
  for (const StagedFile& file : files)
    if (file.size >= limit) return std::strerror(EFBIG);
  return {};
}

// Writes through ITK into the staged folder and reads the file back; an
// error of the libraries is thrown.
void WriteTiff(const VolumeOutput& output, std::vector<std::string>& warnings) {
  const Geometry& geometry = output.space.geometry;
  using Import = itk::ImportImageFilter<unsigned char, 3>;
  auto import = Import::New();
  Import::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(output.W);
  size[1] = static_cast<itk::SizeValueType>(output.H);
  size[2] = static_cast<itk::SizeValueType>(output.Z);
  Import::IndexType start;
  start.Fill(0);
  import->SetRegion(Import::RegionType(start, size));
  import->SetSpacing(geometry.spacing.data());
  import->SetOrigin(geometry.origin.data());
  Import::DirectionType direction;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c) direction[r][c] = geometry.direction[r * 3 + c];
  import->SetDirection(direction);
  const auto bytes = static_cast<std::size_t>(output.W * output.H * output.Z);
  import->SetImportPointer(const_cast<unsigned char*>(output.whole.data()), bytes, false);
  auto writer = itk::ImageFileWriter<itk::Image<unsigned char, 3>>::New();
  writer->SetImageIO(itk::TIFFImageIO::New());
  writer->SetFileName(output.staged.path);
  writer->SetInput(import->GetOutput());
  LibraryReport report;
  errno = 0;
  RunLibraryStep([&writer] { writer->Update(); }, report);
  std::string system_reason = WriteErrorReason(errno);
  if (system_reason.empty()) system_reason = LimitReason(output.staged);
  warnings.insert(warnings.end(), report.warnings.begin(), report.warnings.end());
  // The system's reason says it best where there is one ("File too large").
  if (!report.error.empty()) throw FieldError(system_reason.empty() ? report.error : system_reason);
  // What was written is read back: a library that met a failed write without
  // saying so leaves a file that is short or differs.
  try {
    const FieldVolume back = ReadFieldVolume(OpenFieldVolume(output.staged.path));
    if (back.info.W != output.W || back.info.H != output.H || back.info.Z != output.Z ||
        back.info.type != ElementType::UInt8 || std::memcmp(back.voxels, output.whole.data(), bytes) != 0)
      throw FieldError("it holds other voxels");
  } catch (const FieldError& error) {
    throw FieldError(system_reason.empty() ? "the written file does not read back: " + std::string(error.what())
                                           : system_reason);
  }
}

void Fail(const std::string& reason) { throw FieldError("cannot be written: " + reason); }

void Write(OutputFile& file, const void* data, std::size_t size) {
  std::string reason;
  if (!WriteOutputFile(file, data, size, reason)) Fail(reason);
}

// Compresses `size` bytes, at most what zlib counts in 32 bits, into the
// file; with `finish`, ends the stream.
void DeflatePart(VolumeOutput& output, const void* data, std::size_t size, bool finish) {
  z_stream& z = output.gzip->z;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = static_cast<uInt>(size);
  int status = Z_OK;
  do {
    z.next_out = output.gzip->out.data();
    z.avail_out = static_cast<uInt>(output.gzip->out.size());
    status = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) Fail("the compressor failed");
    Write(output.file, output.gzip->out.data(), output.gzip->out.size() - z.avail_out);
  } while (z.avail_out == 0 || (finish && status != Z_STREAM_END));
}

// Compresses `size` bytes into the file, a larger piece in parts of 1 GiB;
// with `finish`, ends the stream.
void Deflate(VolumeOutput& output, const void* data, std::size_t size, bool finish) {
  constexpr std::size_t kPart = std::size_t{1} << 30;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (; size > kPart; bytes += kPart, size -= kPart) DeflatePart(output, bytes, kPart, false);
  DeflatePart(output, bytes, size, finish);
}

// Appends bytes of the volume file: the header or voxels.
void Append(VolumeOutput& output, const void* data, std::size_t size) {
  if (output.gzip) return Deflate(output, data, size, false);
  Write(output.file, data, size);
}

// "scan.nhdr" -> "scan.raw", the data file beside a detached header.
std::string DataFileName(const std::string& path) { return NameOf(WithEnding(path, ".raw")); }

bool Detached(const std::string& path) { return HasEnding(path, ".nhdr") || HasEnding(path, ".mhd"); }

// The header for the output's format; empty for TIFF.
std::string HeaderFor(const VolumeOutput& output, const std::string& data_file) {
  const Geometry& geometry = output.space.geometry;
  const NewVolume volume{output.W, output.H, output.Z, output.type};
  switch (output.format) {
    case Format::NIfTI: return NiftiHeaderOf(volume, geometry, output.space.native);
    case Format::NRRD: return NrrdHeaderOf(volume, geometry, output.space.native, data_file);
    case Format::MetaImage: return MetaImageHeaderOf(volume, geometry, output.space.native, data_file);
    default: return {};
  }
}

// The type code of an F3DT file of `type`, 0 for types it does not hold.
int F3DTCode(ElementType type) {
  switch (type) {
    case ElementType::UInt8: return 300;
    case ElementType::Int32: return 301;
    case ElementType::Float32: return 302;
    case ElementType::Float64: return 303;
    default: return 0;
  }
}

void BeginFieldOutput(VolumeOutput& output) {
  const bool detached = Detached(output.path);
  const std::string header = HeaderFor(output, detached ? DataFileName(output.path) : std::string());
  std::string reason;
  if (!BeginStagedOutput(output.path, output.staged, reason)) Fail(reason);
  output.open = true;
  if (output.format == Format::TIFF) {
    output.whole.resize(static_cast<std::size_t>(output.W * output.H * output.Z));
    return;
  }
  const std::string file = detached ? output.staged.folder + "/" + DataFileName(output.path) : output.staged.path;
  if (!BeginOutputFile(file, output.file, reason, TemporaryKind::NamedOnly)) Fail(reason);
  if (detached) {
    output.header = header;
    return;
  }
  if (output.format == Format::NIfTI && HasEnding(output.path, ".gz")) {
    output.gzip.reset(new GzipWriter);
    if (deflateInit2(&output.gzip->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      output.gzip.reset();
      Fail("the compressor cannot start");
    }
  }
  Append(output, header.data(), header.size());
}

}  // namespace

VolumeOutput::~VolumeOutput() { AbandonVolumeOutput(*this); }

std::string TakesVoxelsOf(const FieldInfo& source, const std::string& path) {
  if (!Detached(path)) return {};
  const std::string data = FolderOf(path) + DataFileName(path);
  if (!IsFileOfVolume(source, data) || SameFile(GetFileIdentity(path), GetFileIdentity(source.path))) return {};
  return "its data file " + data + " holds the voxels of " + source.path + ", which would lose them: give it another name";
}

bool WritesInPieces(Format format) { return format != Format::TIFF && format != Format::Unknown; }

void BeginVolumeOutput(const std::string& path, std::int64_t W, std::int64_t H, std::int64_t Z,
                       const OutputSpace& space, VolumeOutput& output, ElementType type) {
  PrepareItk();
  output.format = FormatOf(path);
  output.path = path;
  output.W = W;
  output.H = H;
  output.Z = Z;
  output.type = type;
  output.space = space;
  output.written = 0;
  if (output.format == Format::Unknown)
    throw FieldError(std::string("unsupported output format (known: ") + KnownEndings() + ")");
  if ((output.format == Format::TIFF && type != ElementType::UInt8) ||
      (output.format == Format::F3DT && F3DTCode(type) == 0))
    throw FieldError(std::string("a ") + FormatName(output.format) + " file cannot hold " + ElementName(type) +
                     " voxels");
  if (output.format != Format::F3DT) return BeginFieldOutput(output);
  std::string reason;
  if (!BeginF3DTOutput(path, W, H, Z, output.file, reason, F3DTCode(type))) throw FieldError("cannot write: " + reason);
  output.open = true;
}

void WriteVolumeOutput(VolumeOutput& output, const void* voxels, std::int64_t count) {
  const auto bytes = static_cast<std::size_t>(count) * ElementBytes(output.type);
  if (output.format == Format::TIFF) {
    std::memcpy(output.whole.data() + output.written, voxels, bytes);
  } else {
    Append(output, voxels, bytes);
  }
  output.written += count;
}

void CommitVolumeOutput(VolumeOutput& output, std::vector<std::string>& warnings) {
  std::string reason;
  if (output.format == Format::F3DT) {
    output.open = false;
    if (!CommitOutputFile(output.file, reason)) throw FieldError("cannot write: " + reason);
    return;
  }
  if (output.format == Format::TIFF) {
    try {
      WriteTiff(output, warnings);
    } catch (const FieldError& error) {
      Fail(error.what());
    }
  } else {
    if (output.gzip) Deflate(output, nullptr, 0, true);
    if (!CommitOutputFile(output.file, reason)) Fail(reason);
    if (!output.header.empty() && !WriteWholeFile(output.staged.path, output.header, reason)) Fail(reason);
  }
  output.open = false;
  if (!CommitStagedOutput(output.staged, reason)) Fail(reason);
}

void AbandonVolumeOutput(VolumeOutput& output) {
  if (!output.open) return;
  output.open = false;
  if (output.file.handle.IsOpen()) AbandonOutputFile(output.file);
  output.gzip.reset();
  if (output.format != Format::F3DT) AbandonStagedOutput(output.staged);
}
