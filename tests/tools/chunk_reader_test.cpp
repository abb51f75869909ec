// Reading a volume in pieces gives the values ITK reads whole, for every
// format read that way, any piece size (none a divisor of the volume), in
// either byte order, and again after a rewind; data that end early are
// refused in the pass that meets the end.
#include <gtest/gtest.h>

#include <itkImageFileReader.h>
#include <itkNiftiImageIO.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "formats/chunk_reader.h"
#include "support/gzip_bytes.h"
#include "support/itk_files.h"
#include "support/nifti_header.h"
#include "support/temp_dir.h"
#include "support/worker_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int W = 13, H = 11, Z = 7;
constexpr int N = W * H * Z;

// Voxel i of the test volumes, as T.
template <typename T>
std::vector<T> Values() {
  std::vector<T> values(N);
  for (int i = 0; i < N; ++i) values[i] = static_cast<T>((i * 37 + (i / 5) * 11) % 3001 - (std::is_signed_v<T> ? 1500 : 0));
  return values;
}

template <typename T>
std::string Bytes(const std::vector<T>& values, bool big_endian) {
  std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  if (big_endian)
    for (std::size_t i = 0; i < values.size(); ++i) std::reverse(bytes.begin() + i * sizeof(T), bytes.begin() + (i + 1) * sizeof(T));
  return bytes;
}

// A NIfTI-1 header for W x H x Z voxels of `datatype`, in either byte order,
// with NIfTI's scaling fields (a slope of 0: unscaled).
std::string NiftiHeader(int datatype, int bitpix, bool big_endian, float slope = 0.0f, float intercept = 0.0f) {
  NiftiHeaderFields fields;
  fields.W = W;
  fields.H = H;
  fields.Z = Z;
  fields.datatype = datatype;
  fields.bitpix = bitpix;
  fields.big_endian = big_endian;
  fields.slope = slope;
  fields.intercept = intercept;
  return NiftiHeaderBytes(fields);
}

std::string Sizes() { return std::to_string(W) + " " + std::to_string(H) + " " + std::to_string(Z); }

// The pieces of a whole read, `piece` voxels at a time.
std::string ReadInPieces(ChunkReader& reader, std::int64_t piece) {
  const std::size_t element = ElementBytes(reader.type);
  std::string all(static_cast<std::size_t>(N) * element, '\0');
  for (std::int64_t at = 0; at < N; at += piece)
    ReadChunk(reader, all.data() + at * element, std::min<std::int64_t>(piece, N - at));
  return all;
}

struct Source {
  std::string name;  // the file (or folder) to read
  std::string bytes;  // the values as the machine holds them
  ElementType type;
};

}  // namespace

TEST(ChunkReader, PiecesOfEveryFormatAreTheValuesItkReads) {
  TempDir dir;
  const std::vector<std::int16_t> s16 = Values<std::int16_t>();
  const std::vector<std::uint16_t> u16 = Values<std::uint16_t>();
  const std::vector<float> f32 = Values<float>();
  const std::vector<std::int32_t> i32 = Values<std::int32_t>();
  std::vector<unsigned char> u8(N);
  for (int i = 0; i < N; ++i) u8[i] = static_cast<unsigned char>(i * 7);
  const std::string u8_bytes(u8.begin(), u8.end());

  WriteTextFile(dir / "le.nii", NiftiHeader(4, 16, false) + Bytes(s16, false));
  WriteTextFile(dir / "be.nii", NiftiHeader(512, 16, true) + Bytes(u16, true));
  WriteTextFile(dir / "f.nii.gz", Gzip(NiftiHeader(16, 32, false) + Bytes(f32, false)));
  // Two gzip members, the first shorter than the header.
  const std::string members = NiftiHeader(4, 16, false) + Bytes(s16, false);
  WriteTextFile(dir / "members.nii.gz", Gzip(members.substr(0, 200)) + Gzip(members.substr(200)));
  WriteTextFile(dir / "be.nrrd", "NRRD0004\ntype: short\ndimension: 3\nsizes: " + Sizes() +
                                     "\nendian: big\nencoding: raw\nbyte skip: 5\n\nskip!" + Bytes(s16, true));
  WriteTextFile(dir / "d.nhdr", "NRRD0004\ntype: float\ndimension: 3\nsizes: " + Sizes() +
                                    "\nendian: little\nencoding: raw\ndata file: d.data\n\n");
  WriteTextFile(dir / "d.data", Bytes(f32, false));
  WriteTextFile(dir / "z.nrrd", "NRRD0004\ntype: int\ndimension: 3\nsizes: " + Sizes() +
                                    "\nendian: little\nencoding: gzip\n\n" + Gzip(Bytes(i32, false)));
  const std::string mha = "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = True\nDimSize = " +
                          Sizes() + "\nElementType = MET_USHORT\nElementDataFile = ";
  WriteTextFile(dir / "be.mha", mha + "LOCAL\n" + Bytes(u16, true));
  WriteTextFile(dir / "s.mhd", mha + "s.raw\n");
  WriteTextFile(dir / "s.raw", Bytes(u16, true));
  // HeaderSize counts from the start of the file, the header's own too.
  std::string skipping = mha + "LOCAL\n";
  skipping.insert(skipping.find("DimSize"), "HeaderSize = 400\n");
  WriteTextFile(dir / "skip.mha", skipping + std::string(400 - skipping.size(), '#') + Bytes(u16, true));
  WriteTextFile(dir / "i.f3dt", F3DTBytes(301, W, H, Z, {}) + Bytes(i32, false));
  WriteF3DTFile(dir / "u.f3dt", W, H, Z, u8);
  WriteTiffStack(dir / "stack", W, H, Z, u16);
  const std::vector<Source> sources = {
      {"le.nii", Bytes(s16, false), ElementType::Int16},     {"be.nii", Bytes(u16, false), ElementType::UInt16},
      {"f.nii.gz", Bytes(f32, false), ElementType::Float32}, {"be.nrrd", Bytes(s16, false), ElementType::Int16},
      {"members.nii.gz", Bytes(s16, false), ElementType::Int16}, {"skip.mha", Bytes(u16, false), ElementType::UInt16},
      {"d.nhdr", Bytes(f32, false), ElementType::Float32},   {"z.nrrd", Bytes(i32, false), ElementType::Int32},
      {"be.mha", Bytes(u16, false), ElementType::UInt16},    {"s.mhd", Bytes(u16, false), ElementType::UInt16},
      {"i.f3dt", Bytes(i32, false), ElementType::Int32},     {"u.f3dt", u8_bytes, ElementType::UInt8},
      {"stack", Bytes(u16, false), ElementType::UInt16},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const FieldInfo info = OpenFieldVolume(dir / source.name);
    ASSERT_TRUE(ReadsInChunks(info));
    EXPECT_EQ(ChunkElementType(info), source.type);
    const FieldVolume whole = ReadFieldVolume(info);
    const std::string itk(static_cast<const char*>(whole.voxels), source.bytes.size());
    EXPECT_EQ(itk, source.bytes);
    for (int threads : {1, 4}) {
      ChunkReader reader;
      OpenChunks(info, reader, threads);
      for (std::int64_t piece : {std::int64_t{7}, std::int64_t{W * H + 3}, std::int64_t{N}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(ReadInPieces(reader, piece), source.bytes);
        RewindChunks(reader);
      }
    }
  }
}

// What is not read in pieces: a compressed MetaImage and a DICOM-like
// folder are left to ITK; a NIfTI whose values ITK rescales keeps its
// stored integers and the rescaling.
TEST(ChunkReader, RescaledNiftiKeepsItsStoredValuesAndOthersAreLeftToItk) {
  TempDir dir;
  const std::vector<std::int16_t> s16 = Values<std::int16_t>();
  std::string header = NiftiHeader(4, 16, false);
  const float slope = 0.5f, intercept = -1024.0f;
  std::memcpy(header.data() + 112, &slope, 4);
  std::memcpy(header.data() + 116, &intercept, 4);
  WriteTextFile(dir / "ct.nii", header + Bytes(s16, false));
  const FieldInfo info = OpenFieldVolume(dir / "ct.nii");
  EXPECT_EQ(info.type, ElementType::Float32);  // as ITK reads it
  ASSERT_TRUE(ReadsInChunks(info));
  EXPECT_EQ(ChunkElementType(info), ElementType::Int16);
  EXPECT_EQ(info.native.data.slope, 0.5);
  EXPECT_EQ(info.native.data.intercept, -1024.0);
  ChunkReader reader;
  OpenChunks(info, reader, 2);
  EXPECT_EQ(ReadInPieces(reader, 100), Bytes(s16, false));

  WriteTextFile(dir / "c.mha", "ObjectType = Image\nNDims = 3\nBinaryData = True\nCompressedData = True\nDimSize = " +
                                   Sizes() + "\nElementType = MET_SHORT\nElementDataFile = LOCAL\n" +
                                   Gzip(Bytes(s16, false)));
  EXPECT_FALSE(ReadsInChunks(OpenFieldVolume(dir / "c.mha")));
}

// Float NIfTI is read whole by our own reader (NIfTI's library would take
// NaN for 0): scaled, its finite values are those that ITK reads, bit for
// bit, over values of every magnitude, for single and double precision.
TEST(ChunkReader, ScaledFloatNiftiReadWholeGivesWhatItkReads) {
  TempDir dir;
  std::mt19937 random(21);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  const auto compare = [&](auto zero, int datatype, int bitpix, const std::string& name) {
    using T = decltype(zero);
    SCOPED_TRACE(name);
    std::vector<T> values(N);
    for (T& value : values) value = static_cast<T>(std::ldexp(mantissa(random), exponent(random)));
    WriteTextFile(dir / name, NiftiHeader(datatype, bitpix, false, 0.3f, -7.1f) + Bytes(values, false));
    const FieldVolume ours = ReadFieldVolume(OpenFieldVolume(dir / name));
    auto reader = itk::ImageFileReader<itk::Image<T, 3>>::New();
    reader->SetImageIO(itk::NiftiImageIO::New());
    reader->SetFileName(dir / name);
    reader->Update();
    const std::size_t bytes = values.size() * sizeof(T);
    EXPECT_EQ(std::memcmp(ours.voxels, reader->GetOutput()->GetBufferPointer(), bytes), 0);
  };
  compare(0.0f, 16, 32, "single.nii");
  compare(0.0, 64, 64, "double.nii");
}

// Data that end early: the pass that reaches the end throws, naming what is
// short; the pieces before it were read. A compressed stream must also end
// properly after the last voxel: its end cut off, or its check sum wrong,
// is refused by the pass that reads the last voxel, as before a whole read.
TEST(ChunkReader, DataThatEndEarlyAreRefusedWhereTheyEnd) {
  TempDir dir;
  const std::vector<std::int16_t> s16 = Values<std::int16_t>();
  const std::string full = NiftiHeader(4, 16, false) + Bytes(s16, false);
  WriteTextFile(dir / "cut.nii", full.substr(0, full.size() - 10));
  WriteTextFile(dir / "cut.nii.gz", Gzip(full).substr(0, Gzip(full).size() * 2 / 3));
  // The gzip trailer (check sum and length) is the last 8 bytes.
  WriteTextFile(dir / "trailer.nii.gz", Gzip(full).substr(0, Gzip(full).size() - 3));
  WriteTextFile(dir / "garbage.nii.gz", Gzip(full) + "garbage after the stream");
  std::string check = Gzip(Bytes(s16, false));
  check[check.size() - 6] ^= 0x40;
  WriteTextFile(dir / "check.nrrd", "NRRD0004\ntype: short\ndimension: 3\nsizes: " + Sizes() +
                                        "\nendian: little\nencoding: gzip\n\n" + check);
  WriteTextFile(dir / "cut.f3dt", F3DTBytes(300, W, H, Z, std::vector<unsigned char>(N - 1, 3)));
  struct Cut {
    std::string name;
    std::string message;
  };
  const std::vector<Cut> cuts = {
      {"cut.nii", "the data end before the last voxel (1992 of 2002 bytes)"},
      {"cut.nii.gz", "the compressed data end before the last voxel ("},
      {"trailer.nii.gz", "the compressed data are cut short after the last voxel"},
      {"garbage.nii.gz", "the compressed data are damaged ("},
      {"check.nrrd", "the compressed data are damaged (incorrect data check)"},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    // The header alone is read to open the file; ITK's open does not read the data.
    const FieldInfo info = OpenFieldVolume(dir / cut.name);
    ChunkReader reader;
    OpenChunks(info, reader, 1);
    std::vector<std::int16_t> piece(N);
    ReadChunk(reader, piece.data(), 100);
    try {
      ReadChunk(reader, piece.data(), N - 100);
      ADD_FAILURE() << "read past the end";
    } catch (const FieldError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(cut.message, 0), 0u) << error.what();
    }
  }
  EXPECT_THROW(OpenFieldVolume(dir / "cut.f3dt"), FieldError);  // the F3DT header says more than the file holds
}
