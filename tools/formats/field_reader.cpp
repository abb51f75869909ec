// Reading volumes: F3DT through the worker's own reader, everything else
// through ITK, with the checks of formats/field_checks.h first and the
// libraries' reports sorted into errors and warnings.
#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageSeriesReader.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkTIFFImageIO.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "formats/field_checks.h"
#include "common/field_format.h"
#include "formats/field_volume.h"
#include "formats/library_reports.h"
#include "formats/series_checks.h"
#include "formats/stored_data.h"
#include "image/containers.h"
#include "image/volume_file.h"
#include "platform/block_io.h"
#include "platform/file_system.h"
#include "system/folders.h"

// What ITK is to read: one file, or the slices of a series in order.
struct ItkSource {
  itk::ImageIOBase::Pointer io;
  std::vector<std::string> files;
  bool dicom = false;
};

namespace {

template <typename T>
using Image3 = itk::Image<T, 3>;

itk::ImageIOBase::Pointer ImageIoFor(Format format) {
  switch (format) {
    case Format::NIfTI: return itk::NiftiImageIO::New().GetPointer();
    case Format::NRRD: return itk::NrrdImageIO::New().GetPointer();
    case Format::MetaImage: return itk::MetaImageIO::New().GetPointer();
    case Format::TIFF: return itk::TIFFImageIO::New().GetPointer();
    default: return nullptr;
  }
}

// Orders names as people number slices: digit runs compare by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::string_view na = std::string_view(a).substr(i, ei - i), nb = std::string_view(b).substr(j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

ItkSource FolderSource(const std::string& folder, std::string& kind) {
  std::vector<std::string> names;
  std::string reason;
  if (!ListFolder(folder, names, reason)) throw FieldError("cannot read the folder: " + reason);
  std::vector<std::string> tiffs;
  for (const std::string& name : names)
    if (FormatOf(name) == Format::TIFF) tiffs.push_back(name);
  if (!tiffs.empty()) {
    std::sort(tiffs.begin(), tiffs.end(), NaturalLess);
    for (std::string& name : tiffs) name = folder + "/" + name;
    kind = "TIFF stack of " + std::to_string(tiffs.size()) + " files";
    return {itk::TIFFImageIO::New().GetPointer(), tiffs, false};
  }
  auto series = itk::GDCMSeriesFileNames::New();
  series->SetUseSeriesDetails(true);
  series->SetDirectory(folder);
  const std::vector<std::string>& uids = series->GetSeriesUIDs();
  if (uids.empty()) throw FieldError("the folder holds no TIFF files and no DICOM series");
  if (uids.size() > 1)
    throw FieldError("the folder holds " + std::to_string(uids.size()) + " DICOM series; give a folder with one");
  std::vector<std::string> files = series->GetFileNames(uids.front());
  kind = "DICOM series of " + std::to_string(files.size()) + " slices";
  return {itk::GDCMImageIO::New().GetPointer(), files, true};
}

ElementType ElementOf(itk::IOComponentEnum type) {
  using C = itk::IOComponentEnum;
  switch (type) {
    case C::UCHAR: return ElementType::UInt8;
    case C::CHAR: return ElementType::Int8;
    case C::USHORT: return ElementType::UInt16;
    case C::SHORT: return ElementType::Int16;
    case C::UINT: return ElementType::UInt32;
    case C::INT: return ElementType::Int32;
    case C::ULONG:
    case C::ULONGLONG: return ElementType::UInt64;
    case C::LONG:
    case C::LONGLONG: return ElementType::Int64;
    case C::FLOAT: return ElementType::Float32;
    case C::DOUBLE: return ElementType::Float64;
    default: throw FieldError("has an unknown voxel type");
  }
}

// Runs a step of ITK; its errors fail the read, its warnings are kept.
void RunReadStep(const std::function<void()>& step, const std::string& failure, std::vector<std::string>& warnings) {
  LibraryReport report;
  RunLibraryStep(step, report);
  warnings.insert(warnings.end(), report.warnings.begin(), report.warnings.end());
  if (!report.error.empty()) throw FieldError(failure + ": " + report.error);
}

// What a slice of a TIFF stack holds, as its header says.
struct SliceLayout {
  std::int64_t width = 0, height = 0, pages = 1;
  unsigned samples = 1;
  itk::IOComponentEnum component{};
};

SliceLayout LayoutOf(const itk::ImageIOBase& io) {
  SliceLayout layout;
  layout.width = static_cast<std::int64_t>(io.GetDimensions(0));
  layout.height = io.GetNumberOfDimensions() > 1 ? static_cast<std::int64_t>(io.GetDimensions(1)) : 1;
  layout.pages = io.GetNumberOfDimensions() > 2 ? static_cast<std::int64_t>(io.GetDimensions(2)) : 1;
  layout.samples = io.GetNumberOfComponents();
  layout.component = io.GetComponentType();
  return layout;
}

std::string Size(const SliceLayout& layout) {
  return std::to_string(layout.width) + " x " + std::to_string(layout.height) +
         (layout.pages > 1 ? " x " + std::to_string(layout.pages) : "") + " pixels";
}

std::string Samples(const SliceLayout& layout) {
  return std::to_string(layout.samples) + (layout.samples == 1 ? " sample" : " samples") + " per pixel";
}

std::string Voxels(const SliceLayout& layout) {
  try {
    return std::string(ElementName(ElementOf(layout.component))) + " voxels";
  } catch (const FieldError&) {
    return itk::ImageIOBase::GetComponentTypeAsString(layout.component) + " voxels";
  }
}

// ITK stacks the slices of a TIFF stack as the first one says: a slice of
// another type, size or number of samples would be read as if it had the
// first one's. The first slice that differs is named.
void CheckTiffStack(const ItkSource& source, std::vector<std::string>& warnings) {
  const SliceLayout first = LayoutOf(*source.io);
  const std::string first_name = NameOf(source.files.front());
  for (std::size_t k = 1; k < source.files.size(); ++k) {
    const std::string& file = source.files[k];
    auto io = itk::TIFFImageIO::New();
    io->SetFileName(file);
    RunReadStep([&] { io->ReadImageInformation(); }, NameOf(file) + ": cannot be read", warnings);
    const SliceLayout slice = LayoutOf(*io);
    std::string differs;
    if (slice.component != first.component) {
      differs = Voxels(slice) + ", not " + Voxels(first);
    } else if (slice.samples != first.samples) {
      differs = Samples(slice) + ", not " + Samples(first);
    } else if (slice.width != first.width || slice.height != first.height || slice.pages != first.pages) {
      differs = Size(slice) + ", not " + Size(first);
    } else {
      continue;
    }
    throw FieldError("the slices differ: " + NameOf(file) + " holds " + differs + " as " + first_name + " does");
  }
}

// The data checks that ITK's readers do not make.
void CheckData(const ItkSource& source, FieldInfo& info) {
  const std::string& first = source.files.front();
  const auto expected = static_cast<std::int64_t>(source.io->GetImageSizeInBytes());
  if (dynamic_cast<itk::NiftiImageIO*>(source.io.GetPointer()) != nullptr) return CheckNiftiData(first);
  try {
    if (dynamic_cast<itk::NrrdImageIO*>(source.io.GetPointer()) != nullptr) return CheckNrrdData(first, expected);
    if (dynamic_cast<itk::MetaImageIO*>(source.io.GetPointer()) != nullptr)
      return CheckMetaImageData(first, expected);
  } catch (const FieldError& error) {
    throw FieldError(std::string("cannot be read: ") + error.what());
  }
  if (!source.dicom) return;
  const double spacing = CheckDicomSeries(source.files);
  if (spacing > 0.0) info.geometry.spacing[2] = spacing;
}

void TakeGeometry(const itk::ImageIOBase& io, unsigned dimensions, Geometry& geometry) {
  for (unsigned d = 0; d < 3 && d < dimensions; ++d) {
    geometry.spacing[d] = io.GetSpacing(d);
    geometry.origin[d] = io.GetOrigin(d);
    const std::vector<double> axis = io.GetDirection(d);
    for (unsigned r = 0; r < 3 && r < axis.size(); ++r) geometry.direction[r * 3 + d] = axis[r];
  }
}

// Our own reading of the header beside ITK's: its geometry fields, and the
// stored values when they are laid out as ITK reads them (the same extents,
// the same type unless ITK scales them).
void ReadOwnHeader(FieldInfo& info, Format format) {
  info.native = ReadNativeHeader(info.path, format);
  StoredData& data = info.native.data;
  const bool scaled = data.slope != 1.0 || data.intercept != 0.0;
  if (data.W != info.W || data.H != info.H || data.Z != info.Z || (!scaled && data.type != info.type))
    data.readable = false;
}

// A detached data file is opened by ITK without a check of its kind, and a
// FIFO there would block for ever: only a regular file is handed on.
void CheckDataFileIsRegular(const std::string& path, Format format) {
  const StoredData data = ReadNativeHeader(path, format).data;
  if (!data.located || data.file == path) return;
  FileHandle file;
  std::string reason;
  if (!OpenForReading(data.file, file, reason)) throw FieldError("its data file " + data.file + ": " + reason);
}

FieldInfo OpenWithItk(const std::string& path, ItkSource source, const std::string& kind, Format format) {
  FieldInfo info;
  info.path = path;
  info.kind = kind;
  const std::string& first = source.files.front();
  std::string reason;
  if (!IsFolder(path)) {
    FileHandle file;
    if (!OpenForReading(path, file, reason)) throw FieldError("not a readable " + kind + ": " + reason);
  }
  if (format == Format::NIfTI) CheckNiftiExtents(path);
  if (format == Format::NRRD || format == Format::MetaImage) CheckDataFileIsRegular(path, format);
  source.io->SetFileName(first);
  bool readable = false;
  RunReadStep([&] { readable = source.io->CanReadFile(first.c_str()); }, "cannot be read", info.warnings);
  if (!readable)
    throw FieldError("not a readable " + kind + (source.files.size() > 1 ? " (" + first + ")" : ""));
  RunReadStep([&] { source.io->ReadImageInformation(); }, "cannot be read", info.warnings);
  if (source.files.size() > 1 && !source.dicom) CheckTiffStack(source, info.warnings);
  if (source.io->GetNumberOfComponents() != 1)
    throw FieldError("has " + std::to_string(source.io->GetNumberOfComponents()) +
                     " components per voxel; only grey-level volumes are converted");
  const unsigned dimensions = source.io->GetNumberOfDimensions();
  std::int64_t extents[3] = {1, 1, 1};
  for (unsigned d = 0; d < dimensions; ++d) {
    const auto extent = static_cast<std::int64_t>(source.io->GetDimensions(d));
    if (d < 3) extents[d] = extent;
    if (d >= 3 && extent != 1) throw FieldError("has " + std::to_string(dimensions) + " dimensions; at most 3 are read");
  }
  if (source.files.size() > 1) {
    if (dimensions > 2 && extents[2] != 1) throw FieldError("a series of 3-D files cannot be stacked");
    extents[2] = static_cast<std::int64_t>(source.files.size());
  }
  info.W = extents[0];
  info.H = extents[1];
  info.Z = extents[2];
  info.type = ElementOf(source.io->GetComponentType());
  TakeGeometry(*source.io, dimensions, info.geometry);
  info.has_geometry = true;
  info.copies_while_reading = 2;
  if (source.files.size() == 1 && format != Format::TIFF) ReadOwnHeader(info, format);
  if (source.files.size() > 1 && !source.dicom) info.tiff_slices = source.files;
  info.itk_source = std::make_shared<ItkSource>(std::move(source));
  return info;
}

template <typename T>
FieldVolume ReadItkAs(const FieldInfo& info, const ItkSource& source, std::vector<std::string>& warnings) {
  typename Image3<T>::Pointer image;
  RunReadStep(
      [&] {
        if (source.files.size() == 1) {
          auto reader = itk::ImageFileReader<Image3<T>>::New();
          reader->SetImageIO(source.io);
          reader->SetFileName(source.files.front());
          reader->Update();
          image = reader->GetOutput();
        } else {
          auto reader = itk::ImageSeriesReader<Image3<T>>::New();
          reader->SetImageIO(source.io);
          reader->SetFileNames(source.files);
          reader->Update();
          image = reader->GetOutput();
        }
      },
      "cannot be read", warnings);
  const auto size = image->GetLargestPossibleRegion().GetSize();
  if (static_cast<std::int64_t>(size[0]) != info.W || static_cast<std::int64_t>(size[1]) != info.H ||
      static_cast<std::int64_t>(size[2]) != info.Z)
    throw FieldError("the slices do not all have the same size");
  FieldVolume volume;
  volume.info = info;
  volume.voxels = image->GetBufferPointer();
  volume.owner = std::shared_ptr<const void>(image->GetBufferPointer(), [image](const void*) {});
  return volume;
}

FieldVolume ReadWithItk(FieldInfo info, const ItkSource& source) {
  CheckData(source, info);
  std::vector<std::string> warnings;
  FieldVolume volume;
  switch (info.type) {
    case ElementType::Int8: volume = ReadItkAs<std::int8_t>(info, source, warnings); break;
    case ElementType::UInt8: volume = ReadItkAs<std::uint8_t>(info, source, warnings); break;
    case ElementType::Int16: volume = ReadItkAs<std::int16_t>(info, source, warnings); break;
    case ElementType::UInt16: volume = ReadItkAs<std::uint16_t>(info, source, warnings); break;
    case ElementType::Int32: volume = ReadItkAs<std::int32_t>(info, source, warnings); break;
    case ElementType::UInt32: volume = ReadItkAs<std::uint32_t>(info, source, warnings); break;
    case ElementType::Int64: volume = ReadItkAs<std::int64_t>(info, source, warnings); break;
    case ElementType::UInt64: volume = ReadItkAs<std::uint64_t>(info, source, warnings); break;
    case ElementType::Float32: volume = ReadItkAs<float>(info, source, warnings); break;
    case ElementType::Float64: volume = ReadItkAs<double>(info, source, warnings); break;
  }
  volume.info.warnings.insert(volume.info.warnings.end(), warnings.begin(), warnings.end());
  return volume;
}

// ---------------------------------------------------------------- F3DT

constexpr int kF3DTCodes[] = {FileTypeCode<unsigned char>::F3DT, FileTypeCode<int>::F3DT, FileTypeCode<float>::F3DT,
                              FileTypeCode<double>::F3DT};

ElementType F3DTElement(int code) {
  if (code == FileTypeCode<int>::F3DT) return ElementType::Int32;
  if (code == FileTypeCode<float>::F3DT) return ElementType::Float32;
  if (code == FileTypeCode<double>::F3DT) return ElementType::Float64;
  return ElementType::UInt8;
}

std::size_t F3DTElementBytes(int code) { return ElementBytes(F3DTElement(code)); }

// Any of the four F3DT element types; the reason given is the 8-bit reader's.
FieldInfo OpenF3DT(const std::string& path) {
  std::string first_reason;
  for (int code : kF3DTCodes) {
    FileHandle file;
    volume_file_detail::VolumeHeader header;
    std::string reason;
    if (!volume_file_detail::OpenVolumeFile(path, code, F3DTElementBytes(code), file, header, reason)) {
      if (first_reason.empty()) first_reason = reason;
      continue;
    }
    FieldInfo info;
    info.path = path;
    info.kind = "F3DT file";
    info.W = header.W;
    info.H = header.H;
    info.Z = header.Z;
    info.type = F3DTElement(code);
    info.f3dt_code = code;
    StoredData& data = info.native.data;
    data.located = data.readable = true;
    data.file = path;
    data.offset = 16;  // the header: type code, W, H, Z
    data.type = info.type;
    data.W = info.W;
    data.H = info.H;
    data.Z = info.Z;
    return info;
  }
  throw FieldError("not a readable F3DT volume: " + first_reason);
}

template <typename T>
FieldVolume ReadF3DTAs(const FieldInfo& info) {
  auto model = std::make_shared<F3DTModel<T>>();
  std::string reason;
  if (!LoadF3DT(info.path, *model, reason)) throw FieldError("not a readable F3DT volume: " + reason);
  FieldVolume volume;
  volume.info = info;
  volume.voxels = model->data;
  volume.owner = model;
  return volume;
}

FieldVolume ReadF3DT(const FieldInfo& info) {
  if (info.f3dt_code == FileTypeCode<int>::F3DT) return ReadF3DTAs<int>(info);
  if (info.f3dt_code == FileTypeCode<float>::F3DT) return ReadF3DTAs<float>(info);
  if (info.f3dt_code == FileTypeCode<double>::F3DT) return ReadF3DTAs<double>(info);
  return ReadF3DTAs<unsigned char>(info);
}

}  // namespace

FieldInfo OpenFieldVolume(const std::string& path) {
  PrepareItk();
  if (IsFolder(path)) {
    std::string kind;
    ItkSource source = FolderSource(path, kind);
    return OpenWithItk(path, std::move(source), kind, Format::Unknown);
  }
  const Format format = FormatOf(path);
  if (format == Format::F3DT) return OpenF3DT(path);
  if (format == Format::Unknown) throw FieldError(std::string("unsupported format (known: ") + KnownEndings() + ", or a folder)");
  return OpenWithItk(path, {ImageIoFor(format), {path}, false}, std::string(FormatName(format)) + " file", format);
}

bool IsFileOfVolume(const FieldInfo& info, const std::string& path) {
  const FileIdentity target = GetFileIdentity(path);
  if (!target.exists) return false;
  std::vector<std::string> files = {info.path};
  if (info.native.data.located) files.push_back(info.native.data.file);
  if (info.itk_source != nullptr) files.insert(files.end(), info.itk_source->files.begin(), info.itk_source->files.end());
  return std::any_of(files.begin(), files.end(),
                     [&target](const std::string& file) { return SameFile(target, GetFileIdentity(file)); });
}

namespace {

// NIfTI's library sets NaN and infinite float values to 0 as it reads them,
// so that they would pass for voxels of value 0 (or, scaled, of the
// intercept): float data are read by our own reader instead, and scaled as
// ITK scales them.
bool NiftiFloatsReadOurselves(const FieldInfo& info) {
  const StoredData& data = info.native.data;
  return info.native.space.format == Format::NIfTI && data.readable &&
         (data.type == ElementType::Float32 || data.type == ElementType::Float64) && data.type == info.type;
}

// ITK's rule for NIfTI: a slope or intercept within double's epsilon of
// none leaves the values as stored.
bool ItkRescales(const StoredData& data) {
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  return std::fabs(data.slope) > kEpsilon &&
         (std::fabs(data.slope - 1.0) > kEpsilon || std::fabs(data.intercept) > kEpsilon);
}

// value * slope + intercept in double, back in the stored type, as ITK
// computes it.
template <typename T>
void Rescale(unsigned char* values, std::int64_t count, double slope, double intercept) {
  for (std::int64_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, values + i * sizeof(T), sizeof(T));
    double scaled = static_cast<double>(value) * slope;
    scaled += intercept;
    value = static_cast<T>(scaled);
    std::memcpy(values + i * sizeof(T), &value, sizeof(T));
  }
}

FieldVolume ReadStoredVolume(const FieldInfo& info) {
  const std::int64_t count = info.W * info.H * info.Z;
  auto values = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(count) * ElementBytes(info.type));
  StoredReader reader;
  const StoredData& data = info.native.data;
  OpenStoredData(data, reader, 1);
  ReadStoredValues(reader, values->data(), count);
  if (ItkRescales(data)) {
    if (info.type == ElementType::Float32) Rescale<float>(values->data(), count, data.slope, data.intercept);
    if (info.type == ElementType::Float64) Rescale<double>(values->data(), count, data.slope, data.intercept);
  }
  FieldVolume volume;
  volume.info = info;
  volume.voxels = values->data();
  volume.owner = values;
  return volume;
}

}  // namespace

FieldVolume ReadFieldVolume(const FieldInfo& info) {
  if (info.itk_source == nullptr) return ReadF3DT(info);
  if (NiftiFloatsReadOurselves(info)) return ReadStoredVolume(info);
  return ReadWithItk(info, *info.itk_source);
}
