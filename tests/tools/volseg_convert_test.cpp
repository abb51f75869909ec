#include <gtest/gtest.h>

#include <itkGDCMImageIO.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkMetaDataObject.h>
#include <itkNiftiImageIO.h>
#include <itkRGBPixel.h>
#include <itkTIFFImageIO.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// A DICOM series of four 16-bit slices whose file names run against their
// positions: the slices are stacked by position. Slice z holds
// 300 z - 400 + 6 y + x.
TEST(VolsegConvert, DicomSeriesStackedByPosition) {
  TempDir dir;
  fs::create_directory(dir / "series");
  for (int z = 0; z < 4; ++z) {
    std::vector<std::int16_t> slice;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) slice.push_back(static_cast<std::int16_t>(300 * z - 400 + 6 * y + x));
    auto image = MakeImage<std::int16_t>({6, 5, 1}, slice);
    const double origin[3] = {0.0, 0.0, 2.5 * z};
    const double spacing[3] = {0.5, 0.5, 2.5};
    image->SetOrigin(origin);
    image->SetSpacing(spacing);
    itk::MetaDataDictionary& tags = image->GetMetaDataDictionary();
    itk::EncapsulateMetaData<std::string>(tags, "0008|0060", "CT");
    itk::EncapsulateMetaData<std::string>(tags, "0028|0004", "MONOCHROME2");
    itk::EncapsulateMetaData<std::string>(tags, "0020|000d", "1.2.826.0.1.3680043.2.1125.1");
    itk::EncapsulateMetaData<std::string>(tags, "0020|000e", "1.2.826.0.1.3680043.2.1125.1.2");
    itk::EncapsulateMetaData<std::string>(tags, "0008|0018", "1.2.826.0.1.3680043.2.1125.1.2." + std::to_string(z + 1));
    itk::EncapsulateMetaData<std::string>(tags, "0020|0013", std::to_string(z + 1));
    auto io = itk::GDCMImageIO::New();
    io->KeepOriginalUIDOn();
    WriteImage<itk::Image<std::int16_t, 3>>(image, dir / ("series/IM" + std::to_string(3 - z) + ".dcm"), io);
  }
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
