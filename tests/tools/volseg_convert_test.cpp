#include <gtest/gtest.h>

#include <itkGDCMImageIO.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkMetaDataObject.h>
#include <itkMetaImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkRGBPixel.h>
#include <itkTIFFImageIO.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/memory_cgroup.h"
#include "support/nifti_header.h"
#include "support/small_disk.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/worker_run.h"

namespace {

namespace fs = std::filesystem;

template <typename T, unsigned D = 3>
typename itk::Image<T, D>::Pointer MakeImage(const std::array<int, D>& size, const std::vector<T>& values) {
  using Image = itk::Image<T, D>;
  auto image = Image::New();
  typename Image::SizeType extent;
  for (unsigned d = 0; d < D; ++d) extent[d] = static_cast<itk::SizeValueType>(size[d]);
  image->SetRegions(typename Image::RegionType(extent));
  image->Allocate();
  std::copy(values.begin(), values.end(), image->GetBufferPointer());
  return image;
}

template <typename Image>
void WriteImage(const typename Image::Pointer& image, const std::string& path, itk::ImageIOBase::Pointer io) {
  auto writer = itk::ImageFileWriter<Image>::New();
  writer->SetImageIO(io);
  writer->SetFileName(path);
  writer->SetInput(image);
  writer->Update();
}

// F3DT voxel (x, y, z) of a converted volume.
struct Voxels {
  ResultFile file;
  int operator()(int x, int y, int z) const {
    return file.elements.at(static_cast<std::size_t>((z * file.H + y) * file.W + x));
  }
};

Voxels ReadConverted(const std::string& path) {
  std::optional<ResultFile> file = ReadF3DTFile(path);
  EXPECT_TRUE(file.has_value()) << path;
  return {file.value_or(ResultFile{})};
}

ToolResult Convert(const std::vector<std::string>& arguments) { return RunTool("volseg-convert", arguments); }

// A voxel and the level the rule gives it, worked out by hand.
struct Expected {
  int x, y, z;
  int level;
};

struct RuleCase {
  std::vector<std::string> rule;
  std::string line;  // the rule and window printed
  std::vector<Expected> voxels;
};

void CheckRules(const std::string& input, const std::string& output, const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rule));
    std::vector<std::string> arguments = c.rule;
    arguments.insert(arguments.end(), {input, output});
    const ToolResult run = Convert(arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> lines = run.out_lines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], c.line);
    const Voxels voxels = ReadConverted(output);
    for (const Expected& e : c.voxels) EXPECT_EQ(voxels(e.x, e.y, e.z), e.level) << e.x << " " << e.y << " " << e.z;
  }
}

}  // namespace

// F3DT -> other format -> F3DT gives the same bytes, and the other format
// holds F3DT voxel (x, y, z) at its index (x, y, z).
TEST(VolsegConvert, RoundTripsThroughEveryWrittenFormatByteForByte) {
  TempDir dir;
  constexpr int W = 7, H = 5, Z = 3;
  std::vector<unsigned char> voxels;
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) voxels.push_back(static_cast<unsigned char>((x * 37 + y * 11 + z * 101) % 256));
  WriteF3DTFile(dir / "in.f3dt", W, H, Z, voxels);
  for (const std::string name : {"v.nii", "v.nii.gz", "v.nrrd", "v.mha", "v.tif"}) {
    SCOPED_TRACE(name);
    const ToolResult out = Convert({dir / "in.f3dt", dir / name});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out_lines().at(1), "8-bit voxels copied unchanged");
    fs::remove(dir / "back.f3dt");
    const ToolResult back = Convert({dir / name, dir / "back.f3dt"});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(ReadTextFile(dir / "back.f3dt"), ReadTextFile(dir / "in.f3dt"));
  }
  auto reader = itk::ImageFileReader<itk::Image<unsigned char, 3>>::New();
  reader->SetImageIO(itk::NiftiImageIO::New());
  reader->SetFileName(dir / "v.nii");
  reader->Update();
  const auto* image = reader->GetOutput();
  const auto size = image->GetLargestPossibleRegion().GetSize();
  EXPECT_EQ(size[0], 7u);
  EXPECT_EQ(size[1], 5u);
  EXPECT_EQ(size[2], 3u);
  EXPECT_EQ(image->GetPixel({{6, 0, 0}}), (6 * 37) % 256);
  EXPECT_EQ(image->GetPixel({{0, 4, 0}}), 4 * 11);
  EXPECT_EQ(image->GetPixel({{1, 2, 2}}), (37 + 22 + 202) % 256);
}

// A 16-bit signed NIfTI: the values -1000, -997, ..., 1997 spread over the
// volume (voxel i holds -1000 + 3 * (7 i mod 1000)), so the ranks of the
// percentiles are known.
TEST(VolsegConvert, SixteenBitNiftiByEachWindowingRule) {
  TempDir dir;
  std::vector<std::int16_t> values(1000);
  for (int i = 0; i < 1000; ++i) values[i] = static_cast<std::int16_t>(-1000 + 3 * ((7 * i) % 1000));
  WriteImage<itk::Image<std::int16_t, 3>>(MakeImage<std::int16_t>({10, 10, 10}, values), dir / "ct.nii",
                                          itk::NiftiImageIO::New());
  // The voxel of sorted rank r is i = 143 r mod 1000 (143 = 1/7 mod 1000), at x = i % 10, y = i / 10 % 10, z = i / 100.
  auto at = [](int rank, int level) {
    const int i = rank * 143 % 1000;
    return Expected{i % 10, i / 10 % 10, i / 100, level};
  };
  // Ranks 0, 5, 333, 334, 500, 200, 994, 999 hold -1000, -985, -1, 2, 500, -400, 1982, 1997.
  const std::vector<RuleCase> cases = {
      {{"--window", "-1000:1000"},
       "window -1000:1000: -1000 -> 0, 1000 -> 255",
       {at(0, 0), at(5, 2), at(333, 127), at(334, 128), at(500, 191), at(200, 77), at(994, 255), at(999, 255)}},
      {{"--minmax"},
       "window from the smallest to the largest voxel: -1000 -> 0, 1997 -> 255",
       {at(0, 0), at(5, 1), at(333, 85), at(334, 85), at(500, 128), at(994, 254), at(999, 255)}},
      {{},
       "window at the percentiles 0.5:99.5: -985 -> 0, 1982 -> 255",
       {at(0, 0), at(5, 0), at(333, 85), at(334, 85), at(500, 128), at(994, 255), at(999, 255)}},
      {{"--percentiles", "10:90"},
       "window at the percentiles 10:90: -700 -> 0, 1697 -> 255",
       {at(0, 0), at(5, 0), at(333, 74), at(334, 75), at(500, 128), at(994, 255), at(999, 255)}},
  };
  CheckRules(dir / "ct.nii", dir / "ct.f3dt", cases);
  // The same values as 32-bit floats take the selection path to the same windows.
  std::string floats = F3DTBytes(302, 10, 10, 10, {});
  for (std::int16_t value : values) {
    const float f = value;
    floats.append(reinterpret_cast<const char*>(&f), sizeof f);
  }
  WriteTextFile(dir / "ct_float.f3dt", floats);
  CheckRules(dir / "ct_float.f3dt", dir / "ct.f3dt", {cases[1], cases[2], cases[3]});
  EXPECT_EQ(Convert({dir / "ct.nii", dir / "ct.f3dt"}).out_lines().at(0),
            dir / "ct.nii" + ": NIfTI file, 10 x 10 x 10 voxels, 16-bit signed, spacing 1 x 1 x 1 (not kept)");
}

// A folder of 2-D 16-bit TIFFs named slice1.tif ... slice12.tif, stacked in
// the natural order of the names; slice k + 1 holds 1000 k + 10 y + x.
TEST(VolsegConvert, SixteenBitTiffStackInNaturalOrderByEachWindowingRule) {
  TempDir dir;
  fs::create_directory(dir / "stack");
  for (int k = 0; k < 12; ++k) {
    std::vector<std::uint16_t> slice;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) slice.push_back(static_cast<std::uint16_t>(1000 * k + 10 * y + x));
    WriteImage<itk::Image<std::uint16_t, 2>>(MakeImage<std::uint16_t, 2>({5, 4}, slice),
                                             dir / ("stack/slice" + std::to_string(k + 1) + ".tif"),
                                             itk::TIFFImageIO::New());
  }
  const std::vector<RuleCase> cases = {
      {{"--window", "1000:3000"},
       "window 1000:3000: 1000 -> 0, 3000 -> 255",
       {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 2, 130}, {2, 0, 2, 128}, {3, 1, 3, 255}, {4, 3, 11, 255}}},
      {{"--minmax"},
       "window from the smallest to the largest voxel: 0 -> 0, 11034 -> 255",
       {{0, 0, 0, 0}, {1, 2, 2, 47}, {0, 0, 5, 116}, {0, 0, 9, 208}, {4, 3, 11, 255}}},
      {{},
       "window at the percentiles 0.5:99.5: 1 -> 0, 11033 -> 255",
       {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 2, 2, 47}, {0, 0, 5, 116}, {3, 3, 11, 255}, {4, 3, 11, 255}}},
  };
  CheckRules(dir / "stack", dir / "stack.f3dt", cases);
  const ToolResult run = Convert({dir / "stack", dir / "stack.f3dt"});
  EXPECT_EQ(run.out_lines().at(0).rfind(dir / "stack" + ": TIFF stack of 12 files, 5 x 4 x 12 voxels, 16-bit unsigned", 0),
            0u)
      << run.out;
}

namespace {

// How the slices of a test series lie: the row and column directions, the
// first slice's place, the distance between slices and their thickness.
struct SeriesPlacement {
  std::array<double, 3> row{1, 0, 0}, column{0, 1, 0}, origin{0, 0, 0};
  double distance = 2.5;
  double thickness = 2.5;
  std::array<double, 3> normal() const {
    return {row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
            row[0] * column[1] - row[1] * column[0]};
  }
};

// Writes slices `slices` of a DICOM series of 16-bit 6 x 5 slices into
// `folder`, with file names that run against their positions; slice z
// holds 300 z - 400 + 6 y + x.
void WriteDicomSeries(const std::string& folder, const std::vector<int>& slices, const SeriesPlacement& place = {}) {
  fs::create_directory(folder);
  for (int z : slices) {
    std::vector<std::int16_t> slice;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) slice.push_back(static_cast<std::int16_t>(300 * z - 400 + 6 * y + x));
    auto image = MakeImage<std::int16_t>({6, 5, 1}, slice);
    const std::array<double, 3> normal = place.normal();
    double origin[3];
    for (int k = 0; k < 3; ++k) origin[k] = place.origin[k] + place.distance * z * normal[k];
    const double spacing[3] = {0.5, 0.5, place.thickness};
    image->SetOrigin(origin);
    image->SetSpacing(spacing);
    itk::Image<std::int16_t, 3>::DirectionType direction;
    for (int r = 0; r < 3; ++r) {
      direction[r][0] = place.row[r];
      direction[r][1] = place.column[r];
      direction[r][2] = normal[r];
    }
    image->SetDirection(direction);
    itk::MetaDataDictionary& tags = image->GetMetaDataDictionary();
    itk::EncapsulateMetaData<std::string>(tags, "0008|0060", "CT");
    itk::EncapsulateMetaData<std::string>(tags, "0028|0004", "MONOCHROME2");
    itk::EncapsulateMetaData<std::string>(tags, "0020|000d", "1.2.826.0.1.3680043.2.1125.1");
    itk::EncapsulateMetaData<std::string>(tags, "0020|000e", "1.2.826.0.1.3680043.2.1125.1.2");
    itk::EncapsulateMetaData<std::string>(tags, "0008|0018", "1.2.826.0.1.3680043.2.1125.1.2." + std::to_string(z + 1));
    itk::EncapsulateMetaData<std::string>(tags, "0020|0013", std::to_string(z + 1));
    auto io = itk::GDCMImageIO::New();
    io->KeepOriginalUIDOn();
    WriteImage<itk::Image<std::int16_t, 3>>(image, folder + "/IM" + std::to_string(3 - z) + ".dcm", io);
  }
}

}  // namespace

// A DICOM series of four 16-bit slices whose file names run against their
// positions: the slices are stacked by position. Slice z holds
// 300 z - 400 + 6 y + x.
TEST(VolsegConvert, DicomSeriesStackedByPosition) {
  TempDir dir;
  WriteDicomSeries(dir / "series", {0, 1, 2, 3});
  const std::vector<RuleCase> cases = {
      {{"--window", "-400:529"},
       "window -400:529: -400 -> 0, 529 -> 255",
       {{0, 0, 0, 0}, {2, 1, 1, 85}, {0, 0, 2, 165}, {5, 4, 3, 255}}},
  };
  CheckRules(dir / "series", dir / "series.f3dt", cases);
  const ToolResult run = Convert({"--window", "-400:529", dir / "series", dir / "series.f3dt"});
  EXPECT_EQ(run.out_lines().at(0).rfind(dir / "series" + ": DICOM series of 4 slices, 6 x 5 x 4 voxels", 0), 0u)
      << run.out;
}

// 8-bit data are copied unless a rule is given; F3DT of other element types
// takes a rule like any other input.
TEST(VolsegConvert, EightBitDataChangeOnlyByAGivenRule) {
  TempDir dir;
  WriteF3DTFile(dir / "in.f3dt", 3, 1, 1, {10, 110, 210});
  CheckRules(dir / "in.f3dt", dir / "out.f3dt",
             {{{}, "8-bit voxels copied unchanged", {{0, 0, 0, 10}, {1, 0, 0, 110}, {2, 0, 0, 210}}},
              {{"--minmax"},
               "window from the smallest to the largest voxel: 10 -> 0, 210 -> 255",
               {{0, 0, 0, 0}, {1, 0, 0, 128}, {2, 0, 0, 255}}}});
  std::string floats = F3DTBytes(302, 2, 1, 1, {});
  for (float value : {-0.5f, 0.25f}) floats.append(reinterpret_cast<const char*>(&value), sizeof value);
  WriteTextFile(dir / "float.f3dt", floats);
  CheckRules(dir / "float.f3dt", dir / "out.f3dt",
             {{{"--window", "0:1"}, "window 0:1: 0 -> 0, 1 -> 255", {{0, 0, 0, 0}, {1, 0, 0, 64}}}});
}

// What cannot be converted: one line on standard error naming the file,
// exit code 1, and no output file.
TEST(VolsegConvert, RefusesCorruptAndUnsupportedFilesInOneLine) {
  TempDir dir;
  WriteTextFile(dir / "text.nii", "not an image\n");
  WriteTextFile(dir / "text.tif", "not an image\n");
  WriteTextFile(dir / "text.nrrd", "not an image\n");
  WriteTextFile(dir / "short.f3dt", F3DTBytes(300, 4, 4, 4, {1, 2, 3}));
  WriteTextFile(dir / "code.f3dt", F3DTBytes(999, 1, 1, 1, {1}));
  WriteTextFile(dir / "scan.xyz", "anything");
  WriteF3DTFile(dir / "good.f3dt", 2, 2, 2, std::vector<unsigned char>(8, 5));
  WriteTextFile(dir / "huge.nrrd",
                "NRRD0004\ntype: unsigned char\ndimension: 3\nsizes: 100000 100000 100000\nencoding: raw\n\n");
  fs::create_directory(dir / "empty");
  WriteImage<itk::Image<itk::RGBPixel<unsigned char>, 3>>(
      MakeImage<itk::RGBPixel<unsigned char>>({2, 2, 2}, std::vector<itk::RGBPixel<unsigned char>>(8)),
      dir / "colour.tif", itk::TIFFImageIO::New());
  WriteImage<itk::Image<std::int16_t, 3>>(MakeImage<std::int16_t>({8, 8, 8}, std::vector<std::int16_t>(512, 3)),
                                          dir / "cut.nii", itk::NiftiImageIO::New());
  WriteF3DTFile(dir / "cube.f3dt", 20, 20, 20, std::vector<unsigned char>(8000, 9));
  for (const std::string name : {"cut.mha", "cut.nrrd", "cut.tif"}) ASSERT_EQ(Convert({dir / "cube.f3dt", dir / name}).exit_code, 0);
  for (const std::string name : {"cut.nii", "cut.mha", "cut.nrrd", "cut.tif"}) {
    const std::string whole = ReadTextFile(dir / name);
    WriteTextFile(dir / name, whole.substr(0, whole.size() - 700));
  }
  struct Refusal {
    std::vector<std::string> arguments;
    std::string start;  // of the line on standard error
    int exit_code = 1;
  };
  const std::string out = dir / "out.f3dt";
  const std::vector<Refusal> refusals = {
      {{dir / "missing.nii", out}, "volseg-convert: " + (dir / "missing.nii") + ": not a readable NIfTI file"},
      {{dir / "text.nii", out}, "volseg-convert: " + (dir / "text.nii") + ": not a readable NIfTI file"},
      {{dir / "text.tif", out}, "volseg-convert: " + (dir / "text.tif") + ": not a readable TIFF file"},
      {{dir / "text.nrrd", out}, "volseg-convert: " + (dir / "text.nrrd") + ": not a readable NRRD file"},
      {{dir / "cut.nii", out},
       "volseg-convert: " + (dir / "cut.nii") + ": the file ends before its last voxel (676 of 1376 bytes)"},
      {{dir / "cut.mha", out}, "volseg-convert: " + (dir / "cut.mha") + ": cannot be read: "},
      {{dir / "cut.nrrd", out}, "volseg-convert: " + (dir / "cut.nrrd") + ": cannot be read: "},
      {{dir / "cut.tif", out}, "volseg-convert: " + (dir / "cut.tif") + ": cannot be read: "},
      {{dir / "short.f3dt", out},
       "volseg-convert: " + (dir / "short.f3dt") +
           ": not a readable F3DT volume: the header announces 4 x 4 x 4 voxels but the file holds only 3 bytes"},
      {{dir / "code.f3dt", out},
       "volseg-convert: " + (dir / "code.f3dt") + ": not a readable F3DT volume: type code 999 where 300 is expected"},
      {{dir / "scan.xyz", out}, "volseg-convert: " + (dir / "scan.xyz") + ": unsupported format"},
      {{dir / "good.f3dt", dir / "out.xyz"}, "volseg-convert: " + (dir / "out.xyz") + ": unsupported output format"},
      {{dir / "good.f3dt", dir / "no/folder/out.nii"}, "volseg-convert: " + (dir / "no/folder/out.nii") + ": cannot be written: "},
      {{dir / "empty", out}, "volseg-convert: " + (dir / "empty") + ": the folder holds no TIFF files and no DICOM series"},
      {{dir / "colour.tif", out},
       "volseg-convert: " + (dir / "colour.tif") + ": has 3 components per voxel; only grey-level volumes are converted"},
      {{dir / "huge.nrrd", out},
       "volseg-convert: " + (dir / "huge.nrrd") + ": 100000 x 100000 x 100000 voxels need about "},
      {{"--window", "9:3", dir / "good.f3dt", out},
       "volseg-convert: --window needs LOW:HIGH with LOW below HIGH, not \"9:3\"",
       2},
      {{"--minmax", "--percentiles", "1:2", dir / "good.f3dt", out},
       "volseg-convert: give one of --window, --percentiles and --minmax",
       2},
      {{"--gamma", dir / "good.f3dt", out}, "volseg-convert: unknown option --gamma", 2},
      // A value or a name with a newline is shown on the one line.
      {{"--window", "9:3\n", dir / "good.f3dt", out},
       "volseg-convert: --window needs LOW:HIGH with LOW below HIGH, not \"9:3\\x0a\"",
       2},
      {{"--gam\nma", dir / "good.f3dt", out}, "volseg-convert: unknown option --gam\\x0ama", 2},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(::testing::PrintToString(refusal.arguments));
    const ToolResult run = Convert(refusal.arguments);
    EXPECT_EQ(run.exit_code, refusal.exit_code);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_EQ(run.err_lines()[0].rfind(refusal.start, 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

namespace {

// A little-endian TIFF of one 8-bit grey strip of W x H pixels, with one
// private tag (65000) that libtiff does not know.
std::string TiffWithPrivateTag(int W, int H, const std::vector<unsigned char>& pixels) {
  std::string file = "II*";
  file += '\0';
  auto put16 = [&file](int v) { file += static_cast<char>(v & 0xFF), file += static_cast<char>((v >> 8) & 0xFF); };
  auto put32 = [&](std::uint32_t v) { put16(static_cast<int>(v & 0xFFFF)), put16(static_cast<int>(v >> 16)); };
  put32(8);
  const int entries = 10;
  const std::uint32_t data = 8 + 2 + entries * 12 + 4;
  put16(entries);
  auto entry = [&](int tag, int type, std::uint32_t value) {
    put16(tag);
    put16(type);
    put32(1);
    if (type == 3) {
      put16(static_cast<int>(value));
      put16(0);
    } else {
      put32(value);
    }
  };
  entry(256, 3, W);                    // width
  entry(257, 3, H);                    // length
  entry(258, 3, 8);                    // bits per sample
  entry(259, 3, 1);                    // no compression
  entry(262, 3, 1);                    // black is zero
  entry(273, 4, data);                 // strip offset
  entry(277, 3, 1);                    // samples per pixel
  entry(278, 3, H);                    // rows per strip
  entry(279, 4, W * H);                // strip byte count
  entry(65000, 3, 7);                  // private
  put32(0);
  file.append(pixels.begin(), pixels.end());
  return file;
}

}  // namespace

// Damaged input is refused, never filled up with zeros: a compressed NIfTI
// cut at several points, a raw MetaImage or NRRD whose data end early (in
// the header file and beside it), a DICOM series with a short or a missing
// slice. One line names the file and what is short; nothing is written.
TEST(VolsegConvert, RefusesDataThatEndEarly) {
  TempDir dir;
  std::vector<unsigned char> noise(40 * 40 * 20);
  unsigned state = 7;
  for (unsigned char& v : noise) v = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
  WriteF3DTFile(dir / "noise.f3dt", 40, 40, 20, noise);
  for (const std::string name : {"v.nii.gz", "v.mha", "v.mhd", "v.nhdr", "v.nrrd"})
    ASSERT_EQ(Convert({dir / "noise.f3dt", dir / name}).exit_code, 0) << name;
  const std::string compressed = ReadTextFile(dir / "v.nii.gz");
  // v.mhd and v.nhdr both keep their 32000 voxels in v.raw, the same bytes.
  struct Damage {
    std::string file;     // cut to `keep` bytes
    std::size_t keep;
    std::string input;    // what is converted
    std::string message;  // the line after "volseg-convert: INPUT: "
  };
  const std::vector<Damage> damages = {
      {"v.nii.gz", compressed.size() / 4, "v.nii.gz", "the compressed data end before the last voxel ("},
      {"v.nii.gz", compressed.size() / 2, "v.nii.gz", "the compressed data end before the last voxel ("},
      {"v.nii.gz", compressed.size() - 9, "v.nii.gz", "the compressed data end before the last voxel ("},
      {"v.nii.gz", 300, "v.nii.gz", ""},  // the header itself is cut: not readable, whatever the words
      {"v.mha", ReadTextFile(dir / "v.mha").size() - 1, "v.mha",
       "cannot be read: the data end before the last voxel (31999 of 32000 bytes after the header)"},
      {"v.raw", 20000, "v.mhd", "cannot be read: the data end before the last voxel (20000 of 32000 bytes)"},
      {"v.raw", 0, "v.nhdr", "cannot be read: the data end before the last voxel (0 of 32000 bytes)"},
      {"v.nrrd", ReadTextFile(dir / "v.nrrd").size() - 100, "v.nrrd",
       "cannot be read: the data end before the last voxel (31900 of 32000 bytes after the header)"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.file + " cut to " + std::to_string(damage.keep));
    const std::string whole = ReadTextFile(dir / damage.file);
    WriteTextFile(dir / damage.file, whole.substr(0, damage.keep));
    const ToolResult run = Convert({dir / damage.input, dir / "out.f3dt"});
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_EQ(run.err_lines()[0].rfind("volseg-convert: " + (dir / damage.input) + ": " + damage.message, 0), 0u)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.f3dt"));
    WriteTextFile(dir / damage.file, whole);
  }
  WriteDicomSeries(dir / "missing", {0, 1, 3, 4});
  WriteDicomSeries(dir / "short", {0, 1, 2, 3});
  const std::string slice = ReadTextFile(dir / "short/IM1.dcm");
  WriteTextFile(dir / "short/IM1.dcm", slice.substr(0, slice.size() - 20));
  const std::vector<std::pair<std::string, std::string>> series = {
      {"missing", "the slices are not evenly spaced: 5 between IM2.dcm and IM0.dcm, 2.5 elsewhere (a slice missing?)"},
      {"short", "IM1.dcm: "},
  };
  for (const auto& [folder, message] : series) {
    SCOPED_TRACE(folder);
    const ToolResult run = Convert({dir / folder, dir / "out.f3dt"});
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_EQ(run.err_lines()[0].rfind("volseg-convert: " + (dir / folder) + ": " + message, 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.f3dt"));
  }
}

// A library's warning is shown and is no failure: a TIFF with a private tag
// that libtiff warns about is read whole.
TEST(VolsegConvert, LibraryWarningsAreShownButDoNotFail) {
  TempDir dir;
  std::vector<unsigned char> pixels(6 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(10 * i);
  WriteTextFile(dir / "tagged.tif", TiffWithPrivateTag(6, 4, pixels));
  const ToolResult run = Convert({dir / "tagged.tif", dir / "out.f3dt"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out_lines().at(1), "8-bit voxels copied unchanged");
  ASSERT_FALSE(run.err_lines().empty());
  for (const std::string& line : run.err_lines())
    EXPECT_EQ(line.rfind("volseg-convert: " + (dir / "tagged.tif") + ": warning: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("65000"), std::string::npos) << run.err;
  const Voxels voxels = ReadConverted(dir / "out.f3dt");
  EXPECT_EQ(voxels.file.elements, pixels);
}

// NaN and infinite voxels are counted, left out of every window rule and set
// to 0; the finite voxels are mapped as if they were alone. The same from a
// float NIfTI, whose library reads such values as 0, and from one whose
// stored values are scaled (by 2, plus 1) into the same ones.
TEST(VolsegConvert, NonFiniteVoxelsAreCountedAndSetToZero) {
  TempDir dir;
  const float inf = std::numeric_limits<float>::infinity();
  std::string floats;
  for (float value : {-inf, 0.0f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), inf, 0.5f})
    floats.append(reinterpret_cast<const char*>(&value), sizeof value);
  WriteTextFile(dir / "odd.f3dt", F3DTBytes(302, 7, 1, 1, {}) + floats);
  NiftiHeaderFields nifti;
  nifti.W = 7;
  nifti.datatype = 16;
  nifti.bitpix = 32;
  WriteTextFile(dir / "odd.nii", NiftiHeaderBytes(nifti) + floats);
  std::string stored;
  for (float value : {-inf, -0.5f, 0.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), inf, -0.25f})
    stored.append(reinterpret_cast<const char*>(&value), sizeof value);
  nifti.slope = 2.0f;
  nifti.intercept = 1.0f;
  WriteTextFile(dir / "scaled.nii", NiftiHeaderBytes(nifti) + stored);
  // Finite voxels 0, 1, 2, 0.5 at x = 1, 2, 3, 6; the others at x = 0, 4, 5.
  const std::vector<Expected> levels = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 128}, {3, 0, 0, 255},
                                        {4, 0, 0, 0}, {5, 0, 0, 0}, {6, 0, 0, 64}};
  for (const std::string input : {"odd.f3dt", "odd.nii", "scaled.nii"}) {
    for (const std::vector<std::string>& rule : std::vector<std::vector<std::string>>{
             {"--minmax"}, {"--window", "0:2"}, {"--percentiles", "0:100"}, {}}) {
      SCOPED_TRACE(input + " " + ::testing::PrintToString(rule));
      std::vector<std::string> arguments = rule;
      arguments.insert(arguments.end(), {dir / input, dir / "out.f3dt"});
      const ToolResult run = Convert(arguments);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      ASSERT_EQ(run.out_lines().size(), 4u) << run.out;
      EXPECT_NE(run.out_lines()[1].find(": 0 -> 0, 2 -> 255"), std::string::npos) << run.out;
      EXPECT_EQ(run.out_lines()[2], "3 voxels are NaN or infinite: set to 0");
      const Voxels voxels = ReadConverted(dir / "out.f3dt");
      for (const Expected& e : levels) EXPECT_EQ(voxels(e.x, e.y, e.z), e.level) << e.x;
    }
  }
}


// A volume that needs more memory than the converter's cgroup allows is
// refused before it is read, instead of the converter being killed.
TEST(VolsegConvert, RefusesAVolumeLargerThanItsCgroupAllows) {
  MemoryCgroup cgroup(std::int64_t{256} << 20);
  if (cgroup.folder.empty()) GTEST_SKIP() << "no memory cgroup can be made here";
  TempDir dir;
  // 600 MB of 8-bit voxels: about 1.8 GB to convert; the machine has more, the cgroup not.
  WriteTextFile(dir / "big.nrrd", "NRRD0004\ntype: unsigned char\ndimension: 3\nsizes: 1000 1000 600\n"
                                  "encoding: raw\n\n");
  const ToolResult run = RunProgram(
      "/bin/sh", {"-c", cgroup.JoinCommand() + ToolPath("volseg-convert") + " " +
                            (dir / "big.nrrd") + " " + (dir / "big.f3dt")});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
  EXPECT_NE(run.err_lines()[0].find("voxels need about 1.8 GB of memory, only 0."), std::string::npos) << run.err;
  EXPECT_NE(run.err_lines()[0].find("too large to convert here"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "big.f3dt"));
}

// An oblique DICOM series whose slices lie 1.5 apart but are 1 thick (no
// spacing-between-slices tag): every output format, and volseg-run's label
// volume, gets the distance between the slices from their positions, the
// orientation and the first slice's place, as ITK reads them back.
TEST(VolsegConvert, AnObliqueDicomSeriesWithGapsKeepsItsGeometry) {
  TempDir dir;
  SeriesPlacement place;
  place.row = {0.8, 0.6, 0.0};
  place.column = {-0.48, 0.64, 0.6};
  place.origin = {-100.25, 50.5, 12.75};
  place.distance = 1.5;
  place.thickness = 1.0;
  WriteDicomSeries(dir / "series", {0, 1, 2, 3}, place);
  const std::array<double, 3> normal = place.normal();
  // volseg-run's labels of the series (at its own depth) take the same geometry.
  const ToolResult labelled = RunTool("volseg-run", {dir / "series", dir / "labels.nrrd", "--classes", "3"});
  ASSERT_EQ(labelled.exit_code, 0) << labelled.err;
  for (const std::string name : {"s.nii.gz", "s.nrrd", "s.mha", "labels.nrrd"}) {
    SCOPED_TRACE(name);
    if (name != "labels.nrrd") {
      const ToolResult run = Convert({"--minmax", dir / "series", dir / name});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(run.out_lines().at(0).find("spacing 0.5 x 0.5 x 1.5 (kept)"), std::string::npos) << run.out;
    }
    itk::ImageIOBase::Pointer io = name == "s.nii.gz" ? itk::ImageIOBase::Pointer(itk::NiftiImageIO::New())
                                   : name == "s.mha"  ? itk::ImageIOBase::Pointer(itk::MetaImageIO::New())
                                                      : itk::ImageIOBase::Pointer(itk::NrrdImageIO::New());
    auto reader = itk::ImageFileReader<itk::Image<unsigned char, 3>>::New();
    reader->SetImageIO(io);
    reader->SetFileName(dir / name);
    reader->Update();
    const auto* image = reader->GetOutput();
    const double tolerance = name == "s.nii.gz" ? 1e-5 : 1e-9;  // NIfTI-1 holds floats
    const double spacing[3] = {0.5, 0.5, 1.5};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(image->GetSpacing()[k], spacing[k], tolerance) << k;
      EXPECT_NEAR(image->GetOrigin()[k], place.origin[k], tolerance * 100) << k;
      EXPECT_NEAR(image->GetDirection()[k][0], place.row[k], tolerance) << k;
      EXPECT_NEAR(image->GetDirection()[k][1], place.column[k], tolerance) << k;
      EXPECT_NEAR(image->GetDirection()[k][2], normal[k], tolerance) << k;
    }
    // The voxels are stacked by position: slice z of the output is slice z
    // of the series (the labels of 3 classes rise more slowly).
    if (name == "labels.nrrd") {
      EXPECT_LT(image->GetPixel({{0, 0, 0}}), image->GetPixel({{5, 4, 3}}));
      continue;
    }
    EXPECT_LT(image->GetPixel({{0, 0, 0}}), image->GetPixel({{0, 0, 1}}));
    EXPECT_LT(image->GetPixel({{5, 4, 2}}), image->GetPixel({{0, 0, 3}}));
  }
}

// Progress on standard error, forced with --progress (a line per step at
// each tenth; a small volume goes in one piece); --quiet, or a standard
// error that is no terminal, shows none.
TEST(VolsegConvert, ProgressLinesWhenForced) {
  TempDir dir;
  WriteF3DTFile(dir / "in.f3dt", 8, 4, 2, std::vector<unsigned char>(64, 7));
  const ToolResult shown = Convert({"--progress", dir / "in.f3dt", dir / "out.nii.gz"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.err_lines(), (std::vector<std::string>{"volseg-convert: reading " + (dir / "in.f3dt") + ": 100%",
                                                         "volseg-convert: writing " + (dir / "out.nii.gz") + ": 100%"}));
  for (const std::vector<std::string>& quiet : std::vector<std::vector<std::string>>{{"--quiet"}, {}}) {
    std::vector<std::string> arguments = quiet;
    arguments.insert(arguments.end(), {dir / "in.f3dt", dir / "out.nii.gz"});
    const ToolResult run = Convert(arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
  }
}

namespace {

// volseg-convert ended after `seconds` (exit code 124) if it hangs, as on a
// FIFO opened for reading or writing.
ToolResult ConvertWithin(int seconds, const std::vector<std::string>& arguments) {
  std::vector<std::string> timed = {std::to_string(seconds), ToolPath("volseg-convert")};
  timed.insert(timed.end(), arguments.begin(), arguments.end());
  return RunProgram("/usr/bin/timeout", timed);
}

// The non-regular files a test puts in a tool's way.
const std::vector<SpecialCase>& SpecialTargets() {
  static const std::vector<SpecialCase> targets = {
      {"a FIFO", SpecialKind::Fifo},
      {"a character device", SpecialKind::NullDevice},
      {"a link to /dev/full", SpecialKind::LinkToDevFull},
  };
  return targets;
}

}  // namespace

// Only regular files are read and written: a FIFO as INPUT or as the data
// file a MetaImage or NRRD header names is refused at once (never opened, which
// would wait for a writer for ever); an OUTPUT, or the data file beside a
// detached OUTPUT header, that is a FIFO, a device or a link to /dev/full is
// refused and left as it was.
TEST(VolsegConvert, RefusesSpecialFilesAndLeavesThemAsTheyWere) {
  TempDir dir;
  WriteF3DTFile(dir / "in.f3dt", 4, 3, 2, std::vector<unsigned char>(24, 7));
  struct Case {
    std::string special;  // the name made special
    std::vector<std::string> arguments;
    std::string blamed;   // the path the line names
  };
  WriteTextFile(dir / "f.mhd",
                "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nElementDataFile = f.raw\n");
  WriteTextFile(dir / "g.nhdr",
                "NRRD0004\ntype: unsigned char\ndimension: 3\nsizes: 4 3 2\nencoding: raw\ndata file: g.raw\n\n");
  const std::vector<Case> inputs = {
      {"fifo.nii", {dir / "fifo.nii", dir / "out.f3dt"}, dir / "fifo.nii"},
      {"fifo.f3dt", {dir / "fifo.f3dt", dir / "out.nii"}, dir / "fifo.f3dt"},
      {"fifo.mha", {dir / "fifo.mha", dir / "out.f3dt"}, dir / "fifo.mha"},
      {"f.raw", {dir / "f.mhd", dir / "out.f3dt"}, dir / "f.mhd"},
      {"g.raw", {dir / "g.nhdr", dir / "out.f3dt"}, dir / "g.nhdr"},
  };
  for (const Case& c : inputs) {
    SCOPED_TRACE(c.special);
    ASSERT_TRUE(MakeSpecialFile(SpecialKind::Fifo, dir / c.special));
    const ToolResult run = ConvertWithin(20, c.arguments);
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_EQ(run.err_lines()[0].rfind("volseg-convert: " + c.blamed + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.f3dt") || fs::exists(dir / "out.nii"));
    fs::remove(dir / c.special);
  }
  for (const SpecialCase& target : SpecialTargets()) {
    for (const std::string name : {"o.nii", "o.nii.gz", "o.nrrd", "o.mha", "o.tif", "o.f3dt", "o.raw"}) {
      SCOPED_TRACE(std::string(target.name) + " as " + name);
      if (!MakeSpecialFile(target.kind, dir / name)) break;
      // o.raw is the data file of the detached header o.mhd.
      const std::string output = name == "o.raw" ? dir / "o.mhd" : dir / name;
      const ToolResult run = ConvertWithin(20, {dir / "in.f3dt", output});
      EXPECT_EQ(run.exit_code, 1);
      ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
      EXPECT_EQ(run.err_lines()[0].rfind("volseg-convert: " + output + ": ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
      EXPECT_TRUE(IsSpecialFile(target.kind, dir / name));
      fs::remove(dir / name);
      EXPECT_EQ(NamesIn(dir.path), (std::vector<std::string>{"f.mhd", "g.nhdr", "in.f3dt"}));
    }
  }
}

// A detached OUTPUT header whose data file holds the voxels of INPUT (a
// MetaImage and a NRRD header naming the same .raw), of the --like
// REFERENCE or of volseg-run's --mask, is refused by volseg-convert and
// volseg-run alike: exit code 2, one line, the volumes' files as they were,
// no OUTPUT. INPUT itself as OUTPUT is replaced whole, header and data.
TEST(VolsegConvert, AnOutputNeverTakesTheVoxelsOfItsInput) {
  TempDir dir;
  WriteF3DTFile(dir / "in.f3dt", 4, 3, 2, std::vector<unsigned char>{0, 9, 200, 7, 7, 7, 50, 60, 70, 80, 90, 100,
                                                                      1, 2, 3, 4, 5, 6, 250, 251, 252, 253, 254, 255});
  for (const char* name : {"m.mhd", "n.nhdr"}) ASSERT_EQ(RunTool("volseg-convert", {dir / "in.f3dt", dir / name}).exit_code, 0);
  const std::vector<std::string> files = {dir / "m.mhd", dir / "m.raw", dir / "n.nhdr", dir / "n.raw"};
  std::vector<std::string> originals;
  for (const std::string& file : files) originals.push_back(ReadTextFile(file));
  struct Clash {
    std::string tool;
    std::vector<std::string> arguments;
    std::string output, owner;  // the volume whose voxels the output's data file holds
  };
  const std::vector<Clash> clashes = {
      {"volseg-convert", {dir / "m.mhd", dir / "m.nhdr"}, dir / "m.nhdr", dir / "m.mhd"},
      {"volseg-convert", {dir / "n.nhdr", dir / "n.mhd"}, dir / "n.mhd", dir / "n.nhdr"},
      {"volseg-convert", {dir / "in.f3dt", dir / "m.nhdr", "--like", dir / "m.mhd"}, dir / "m.nhdr", dir / "m.mhd"},
      {"volseg-run", {dir / "m.mhd", dir / "m.nhdr"}, dir / "m.nhdr", dir / "m.mhd"},
      {"volseg-run", {dir / "n.nhdr", dir / "n.mhd"}, dir / "n.mhd", dir / "n.nhdr"},
      {"volseg-run", {dir / "in.f3dt", dir / "m.nhdr", "--classes", "2", "--mask", dir / "m.mhd"}, dir / "m.nhdr",
       dir / "m.mhd"},
  };
  for (const Clash& clash : clashes) {
    SCOPED_TRACE(clash.tool + " " + ::testing::PrintToString(clash.arguments));
    const ToolResult run = RunTool(clash.tool, clash.arguments);
    EXPECT_EQ(run.exit_code, 2);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    const std::string data = clash.output.substr(0, clash.output.rfind('.')) + ".raw";
    EXPECT_EQ(run.err_lines()[0], clash.tool + ": " + clash.output + ": its data file " + data +
                                      " holds the voxels of " + clash.owner + ", which would lose them: give it another name");
    EXPECT_FALSE(fs::exists(clash.output));
    for (std::size_t k = 0; k < files.size(); ++k) EXPECT_EQ(ReadTextFile(files[k]), originals[k]) << files[k];
  }
  const ToolResult whole = RunTool("volseg-run", {dir / "m.mhd", dir / "m.mhd", "--thresholds", "100"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  const ToolResult back = RunTool("volseg-convert", {dir / "m.mhd", dir / "back.f3dt"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(ReadConverted(dir / "back.f3dt").file.elements, (std::vector<unsigned char>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                           0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
}

// A full disk fails every format, with a large volume and with one so small
// that it would sit in a buffer until the file is closed: exit code 1, the
// system's reason, and the previous OUTPUT (for .mhd and .nhdr its header and
// its data file) byte for byte, nothing else left. A detached header whose
// data fit but whose header does not leaves neither.
TEST(VolsegConvert, AFullDiskFailsEveryFormatAndKeepsThePreviousOutput) {
  TempDir dir;
  SmallDisk disk(dir / "disk", 256);
  if (!disk.mounted) GTEST_SKIP() << disk.why_not;
  std::vector<unsigned char> noise(48 * 48 * 40);
  unsigned state = 11;
  for (unsigned char& v : noise) v = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
  WriteF3DTFile(dir / "large.f3dt", 48, 48, 40, noise);
  WriteF3DTFile(dir / "small.f3dt", 4, 4, 4, std::vector<unsigned char>(64, 3));
  WriteF3DTFile(dir / "page.f3dt", 16, 16, 16, std::vector<unsigned char>(4096, 5));  // a .raw of one page
  WriteF3DTFile(dir / "before.f3dt", 2, 2, 2, std::vector<unsigned char>(8, 1));
  struct Case {
    std::string output;
    std::string input;
    std::int64_t left;  // bytes left free on the disk
  };
  std::vector<Case> cases;
  for (const std::string name : {"a.nii", "a.nii.gz", "a.nrrd", "a.nhdr", "a.mhd", "a.mha", "a.tif", "a.f3dt"}) {
    cases.push_back({name, "large.f3dt", 8192});
    cases.push_back({name, "small.f3dt", 0});
  }
  cases.push_back({"a.mhd", "page.f3dt", 4096});
  cases.push_back({"a.nhdr", "page.f3dt", 4096});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " to " + c.output + " with " + std::to_string(c.left) + " bytes free");
    for (const std::string& name : NamesIn(disk.path)) fs::remove(disk.path + "/" + name);
    const std::string output = disk.path + "/" + c.output;
    ASSERT_EQ(Convert({dir / "before.f3dt", output}).exit_code, 0);
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : NamesIn(disk.path)) before.emplace_back(name, ReadTextFile(disk.path + "/" + name));
    ASSERT_TRUE(disk.FillLeaving("filler", c.left));
    const ToolResult run = ConvertWithin(60, {dir / c.input, output});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_EQ(run.err_lines()[0].rfind("volseg-convert: " + output + ": cannot ", 0), 0u) << run.err;
    EXPECT_TRUE(run.err.find("No space left on device") != std::string::npos ||
                run.err.find("out of disk space") != std::string::npos)
        << run.err;
    fs::remove(disk.path + "/filler");
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& name : NamesIn(disk.path)) after.emplace_back(name, ReadTextFile(disk.path + "/" + name));
    EXPECT_EQ(after, before);
  }
}

namespace {

// Writes a 2-D TIFF slice of W x H pixels of type T, all `value`.
template <typename T>
void WriteTiffSlice(const std::string& path, int W, int H, T value) {
  WriteImage<itk::Image<T, 2>>(MakeImage<T, 2>({W, H}, std::vector<T>(static_cast<std::size_t>(W * H), value)), path,
                               itk::TIFFImageIO::New());
}

// Sets the 16-bit field at `offset` of an uncompressed little-endian NIfTI-1 file.
void PatchNifti(const std::string& path, std::size_t offset, std::int16_t value) {
  std::string bytes = ReadTextFile(path);
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  WriteTextFile(path, bytes);
}

// Halves the pixel data of a DICOM slice of 6 x 5 16-bit pixels: the
// length of the element (7fe0,0010) says half of what its rows and columns
// need, and the file ends there. Implicit VR little endian, as ITK writes it.
void HalvePixelData(const std::string& path) {
  std::string bytes = ReadTextFile(path);
  const std::size_t tag = bytes.rfind(std::string("\xe0\x7f\x10\x00", 4));
  ASSERT_NE(tag, std::string::npos);
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data() + tag + 4, sizeof length);
  ASSERT_EQ(length, 60u);
  length /= 2;
  std::memcpy(bytes.data() + tag + 4, &length, sizeof length);
  WriteTextFile(path, bytes.substr(0, tag + 8 + length));
}

}  // namespace

// Volumes whose parts do not make one volume are refused, naming what
// differs: a TIFF stack whose slices differ in type, size or samples per
// pixel (the first slice that differs is named), a NIfTI whose extents are
// not positive or whose dim[0] is outside 1 ... 7 (the header field is
// named), a DICOM series with a slice whose pixel data hold half their bytes.
TEST(VolsegConvert, RefusesVolumesWhosePartsDoNotAgree) {
  TempDir dir;
  struct Case {
    std::string input;
    std::function<void(const std::string&)> make;
    std::string message;  // the line after "volseg-convert: INPUT: "
  };
  auto stack = [](std::function<void(const std::string&, int)> slice) {
    return [slice](const std::string& folder) {
      fs::create_directory(folder);
      for (int k = 1; k <= 4; ++k) slice(folder + "/slice" + std::to_string(k) + ".tif", k);
    };
  };
  auto nifti = [](std::vector<std::pair<std::size_t, std::int16_t>> fields) {
    return [fields](const std::string& path) {
      WriteImage<itk::Image<std::int16_t, 3>>(MakeImage<std::int16_t>({8, 6, 4}, std::vector<std::int16_t>(192, 9)),
                                              path, itk::NiftiImageIO::New());
      for (const auto& [offset, value] : fields) PatchNifti(path, offset, value);
    };
  };
  const std::vector<Case> cases = {
      {"u8_u16", stack([](const std::string& path, int k) {
         if (k == 3) return WriteTiffSlice<std::uint16_t>(path, 6, 5, 1000);
         WriteTiffSlice<std::uint8_t>(path, 6, 5, 10);
       }),
       "the slices differ: slice3.tif holds 16-bit unsigned voxels, not 8-bit unsigned voxels as slice1.tif does"},
      {"u16_f32", stack([](const std::string& path, int k) {
         if (k >= 2) return WriteTiffSlice<float>(path, 6, 5, -5.0f);
         WriteTiffSlice<std::uint16_t>(path, 6, 5, 1000);
       }),
       "the slices differ: slice2.tif holds 32-bit float voxels, not 16-bit unsigned voxels as slice1.tif does"},
      {"sizes", stack([](const std::string& path, int k) { WriteTiffSlice<std::uint8_t>(path, k == 4 ? 5 : 6, 5, 1); }),
       "the slices differ: slice4.tif holds 5 x 5 pixels, not 6 x 5 pixels as slice1.tif does"},
      {"samples", stack([](const std::string& path, int k) {
         if (k != 2) return WriteTiffSlice<std::uint8_t>(path, 6, 5, 1);
         WriteTiffSlice<itk::RGBPixel<std::uint8_t>>(path, 6, 5, itk::RGBPixel<std::uint8_t>(std::uint8_t{1}));
       }),
       "the slices differ: slice2.tif holds 3 samples per pixel, not 1 sample per pixel as slice1.tif does"},
      {"negative.nii", nifti({{44, -6}}), "the header's dim[2] is -6: an extent must be positive"},
      {"zero.nii", nifti({{46, 0}}), "the header's dim[3] is 0: an extent must be positive"},
      {"none.nii", nifti({{40, 0}}), "the header's dim[0] is 0: a NIfTI volume has 1 to 7 dimensions"},
      {"eight.nii", nifti({{40, 8}}), "the header's dim[0] is 8: a NIfTI volume has 1 to 7 dimensions"},
      {"halved", [](const std::string& folder) {
         WriteDicomSeries(folder, {0, 1, 2, 3});
         HalvePixelData(folder + "/IM2.dcm");
       },
       "IM2.dcm: the slice ends before its last pixel (30 of 60 bytes of pixel data)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    c.make(dir / c.input);
    const ToolResult run = Convert({dir / c.input, dir / "out.f3dt"});
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
    EXPECT_EQ(run.err_lines()[0], "volseg-convert: " + (dir / c.input) + ": " + c.message);
    EXPECT_FALSE(fs::exists(dir / "out.f3dt"));
  }
  // A stack whose slices agree but for their values converts.
  stack([](const std::string& path, int k) { WriteTiffSlice<std::uint8_t>(path, 6, 5, static_cast<std::uint8_t>(k)); })(
      dir / "agreed");
  const ToolResult agreed = Convert({dir / "agreed", dir / "out.f3dt"});
  ASSERT_EQ(agreed.exit_code, 0) << agreed.err;
  EXPECT_EQ(ReadConverted(dir / "out.f3dt")(5, 4, 3), 4);
}
