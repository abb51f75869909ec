// volseg-run on the formats of the field: at a scan's own bit depth (the
// thresholds of the level criteria, statistics against counts made here,
// the mask and the ignore value, rescaled values), read in pieces (the same
// lines, labels and statistics as in memory, for every input format, pieces
// that divide nothing), the overlay picture, the progress lines, the
// refusals of that path, and a volume larger than its memory cgroup.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "levels/level_criteria.h"
#include "support/itk_files.h"
#include "support/memory_cgroup.h"
#include "support/nifti_header.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/worker_run.h"

namespace {

namespace fs = std::filesystem;

// A NIfTI-1 file of W x H x Z voxels of a 16-bit type (datatype 4 or 512).
std::string Nifti16(int W, int H, int Z, int datatype, const std::vector<int>& values, float slope = 0.0f,
                    float intercept = 0.0f, float spacing = 1.0f) {
  NiftiHeaderFields fields;
  fields.W = W;
  fields.H = H;
  fields.Z = Z;
  fields.datatype = datatype;
  fields.bitpix = 16;
  fields.pixdim = {1.0f, spacing, spacing, spacing, 0.0f, 0.0f, 0.0f, 0.0f};
  fields.slope = slope;
  fields.intercept = intercept;
  fields.xyzt_units = 2;  // millimetres
  std::string bytes = NiftiHeaderBytes(fields);
  for (int v : values) {
    const auto stored = static_cast<std::uint16_t>(v);
    bytes.append(reinterpret_cast<const char*>(&stored), 2);
  }
  return bytes;
}

ToolResult Segment(const std::vector<std::string>& arguments) { return RunTool("volseg-run", arguments); }

// The numbers after "Thresholds...:" on the first line.
std::vector<double> ThresholdsOf(const ToolResult& run) {
  const std::string line = run.out_lines().at(0);
  std::istringstream words(line.substr(line.find(':') + 1));
  std::vector<double> values;
  double value = 0.0;
  while (words >> value) values.push_back(value);
  return values;
}

// Voxels of an F3DT file (a converted label volume).
std::vector<unsigned char> VoxelsOf(const std::string& path) {
  const std::optional<ResultFile> file = ReadF3DTFile(path);
  EXPECT_TRUE(file.has_value()) << path;
  return file ? file->elements : std::vector<unsigned char>{};
}

// A volume of 16-bit values with four populations, seeded.
std::vector<int> FourTissues(int n, unsigned seed, int offset = 0) {
  std::vector<int> values(n);
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int tissue = static_cast<int>((seed >> 16) % 4);
    const int noise = static_cast<int>((seed >> 8) % 41) - 20;
    values[i] = offset + std::array<int, 4>{100, 700, 1500, 3000}[tissue] + noise;
  }
  return values;
}

}  // namespace

// At its own bit depth a 16-bit scan gets the exact thresholds of the level
// criteria on its full histogram, in its units, and the table of classes
// counts what this test counts; the label volume holds the class indices.
TEST(VolsegRunField, ThresholdsAreTheExactOnesAndTheTableCountsTheVoxels) {
  TempDir dir;
  constexpr int W = 17, H = 13, Z = 9, N = W * H * Z;
  const std::vector<int> values = FourTissues(N, 5);
  WriteTextFile(dir / "scan.nii", Nifti16(W, H, Z, 512, values, 0.0f, 0.0f, 0.5f));
  std::map<int, std::int64_t> counts;
  for (int v : values) ++counts[v];
  const int low = counts.begin()->first, high = counts.rbegin()->first;
  std::vector<std::int64_t> histogram(static_cast<std::size_t>(high - low + 1), 0);
  for (const auto& [v, c] : counts) histogram[static_cast<std::size_t>(v - low)] = c;
  struct Case {
    std::vector<std::string> options;
    LevelMethod method;
  };
  for (const Case& c : std::vector<Case>{{{"--criterion", "otsu"}, LevelMethod::Variance},
                                         {{"--criterion", "entropy"}, LevelMethod::Entropy},
                                         {{"--criterion", "kmeans"}, LevelMethod::KMeans},
                                         {{"--criterion", "EM"}, LevelMethod::EM}}) {
    SCOPED_TRACE(c.options[1]);
    std::vector<std::string> arguments = {dir / "scan.nii", dir / "labels.f3dt", "--classes", "4",
                                          "--stats", dir / "stats.csv"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ToolResult run = Segment(arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<int> bins;
    std::string reason;
    ASSERT_TRUE(LevelThresholdsFor(histogram, c.method, 4, bins, reason)) << reason;
    std::vector<double> expected;
    for (int b : bins) expected.push_back(low + b);
    EXPECT_EQ(ThresholdsOf(run), expected);
    EXPECT_EQ(run.out_lines().back(), "Operation completed.");
    // Each voxel's class, counted here.
    const std::vector<unsigned char> labels = VoxelsOf(dir / "labels.f3dt");
    ASSERT_EQ(labels.size(), static_cast<std::size_t>(N));
    std::vector<std::int64_t> voxels(expected.size() + 1, 0);
    std::vector<double> sums(expected.size() + 1, 0.0);
    for (int i = 0; i < N; ++i) {
      const auto k = static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(),
                                                            [&](double t) { return values[i] >= t; }));
      EXPECT_EQ(labels[i], k) << i;
      ++voxels[k];
      sums[k] += values[i];
    }
    const std::vector<std::string> csv = [&] {
      std::vector<std::string> rows;
      std::istringstream text(ReadTextFile(dir / "stats.csv"));
      std::string row;
      while (std::getline(text, row)) rows.push_back(row);
      return rows;
    }();
    ASSERT_EQ(csv.size(), expected.size() + 2);
    EXPECT_EQ(csv[0], "label,low,high,voxels,volume_ml,mean,sd");
    for (std::size_t k = 0; k <= expected.size(); ++k) {
      std::vector<std::string> cells(1);
      for (char c : csv[k + 1]) {
        if (c == ',') {
          cells.emplace_back();
        } else {
          cells.back().push_back(c);
        }
      }
      ASSERT_EQ(cells.size(), 7u) << csv[k + 1];
      EXPECT_EQ(std::stoi(cells[0]), static_cast<int>(k));
      EXPECT_EQ(std::stoll(cells[3]), voxels[k]);
      EXPECT_DOUBLE_EQ(std::stod(cells[4]), static_cast<double>(voxels[k]) * 0.125 / 1000.0);
      if (voxels[k] == 0) {
        EXPECT_EQ(cells[5], "");  // no mean of no voxels
      } else {
        EXPECT_NEAR(std::stod(cells[5]), sums[k] / static_cast<double>(voxels[k]), 1e-9);
      }
    }
  }
}

// NIfTI's rescaling: the criteria see the stored integers, the thresholds
// and the table are in the rescaled units (value = 2 x stored - 1000).
TEST(VolsegRunField, RescaledValuesAreReportedInTheScansUnits) {
  TempDir dir;
  constexpr int W = 11, H = 7, Z = 5, N = W * H * Z;
  const std::vector<int> values = FourTissues(N, 9);
  WriteTextFile(dir / "plain.nii", Nifti16(W, H, Z, 512, values));
  WriteTextFile(dir / "scaled.nii", Nifti16(W, H, Z, 512, values, 2.0f, -1000.0f));
  const ToolResult plain = Segment({dir / "plain.nii", dir / "plain.f3dt", "--classes", "3", "--stats", dir / "plain.json"});
  const ToolResult scaled =
      Segment({dir / "scaled.nii", dir / "scaled.f3dt", "--classes", "3", "--unit", "HU", "--stats", dir / "scaled.json"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(scaled.exit_code, 0) << scaled.err;
  std::vector<double> expected;
  for (double t : ThresholdsOf(plain)) expected.push_back(2.0 * t - 1000.0);
  EXPECT_EQ(ThresholdsOf(scaled), expected);
  EXPECT_EQ(scaled.out_lines().at(0).rfind("Thresholds (HU): ", 0), 0u);
  EXPECT_EQ(ReadTextFile(dir / "scaled.f3dt"), ReadTextFile(dir / "plain.f3dt"));
  EXPECT_NE(ReadTextFile(dir / "scaled.json").find("\"unit\": \"HU\""), std::string::npos);
}

// --mask and --ignore-value: the voxels left out are labelled 0 and counted
// in no class; the classes (1 ... K) are those of the voxels inside alone.
TEST(VolsegRunField, MaskAndIgnoreValueLeaveVoxelsOut) {
  TempDir dir;
  constexpr int W = 15, H = 11, Z = 7, N = W * H * Z;
  std::vector<int> values = FourTissues(N, 3);
  std::vector<unsigned char> mask(N);
  for (int i = 0; i < N; ++i) {
    mask[i] = (i % W) < 10 ? 1 : 0;
    if (!mask[i]) values[i] = 0;  // a zero background
  }
  WriteTextFile(dir / "scan.nii", Nifti16(W, H, Z, 512, values));
  WriteF3DTFile(dir / "mask.f3dt", W, H, Z, mask);
  WriteF3DTFile(dir / "small.f3dt", W, H, Z - 1, std::vector<unsigned char>(W * H * (Z - 1), 1));
  // The inside alone, as a volume of its own.
  std::vector<int> inside;
  for (int i = 0; i < N; ++i)
    if (mask[i]) inside.push_back(values[i]);
  WriteTextFile(dir / "inside.nii", Nifti16(static_cast<int>(inside.size()), 1, 1, 512, inside));
  const ToolResult alone = Segment({dir / "inside.nii", dir / "inside.f3dt", "--classes", "3"});
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  for (const std::vector<std::string>& leave_out :
       std::vector<std::vector<std::string>>{{"--mask", dir / "mask.f3dt"}, {"--ignore-value", "0"}}) {
    SCOPED_TRACE(leave_out[0]);
    std::vector<std::string> arguments = {dir / "scan.nii", dir / "labels.f3dt", "--classes", "3"};
    arguments.insert(arguments.end(), leave_out.begin(), leave_out.end());
    const ToolResult run = Segment(arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(ThresholdsOf(run), ThresholdsOf(alone));
    const std::vector<unsigned char> labels = VoxelsOf(dir / "labels.f3dt");
    const std::vector<unsigned char> inside_labels = VoxelsOf(dir / "inside.f3dt");
    std::size_t next = 0;
    for (int i = 0; i < N; ++i) EXPECT_EQ(labels[i], mask[i] ? inside_labels[next++] + 1 : 0) << i;
    EXPECT_EQ(run.out_lines().at(2).rfind("1 ", 0), 0u) << run.out;  // the first class is 1
  }
  const ToolResult refused = Segment({dir / "scan.nii", dir / "labels.nii", "--mask", dir / "small.f3dt"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err_lines(),
            std::vector<std::string>{"volseg-run: --mask " + (dir / "small.f3dt") + ": 15 x 11 x 6 voxels, not the grid of " +
                                     (dir / "scan.nii") + " (15 x 11 x 7)"});
  EXPECT_FALSE(fs::exists(dir / "labels.nii"));
}

// Read in pieces that divide neither a slice nor the volume, every format
// read that way gives the lines, the labels and the statistics of the run in
// memory: at the scan's own depth (16-bit, with and without a mask), and for
// 8-bit scans, where the worker segments in memory.
TEST(VolsegRunField, InPiecesEveryFormatGivesWhatMemoryGives) {
  TempDir dir;
  constexpr int W = 23, H = 19, Z = 11, N = W * H * Z;
  const std::vector<int> values = FourTissues(N, 11);
  WriteTextFile(dir / "scan.nii", Nifti16(W, H, Z, 512, values));
  std::string raw;
  for (int v : values) {
    const auto stored = static_cast<std::uint16_t>(v);
    raw.append(reinterpret_cast<const char*>(&stored), 2);
  }
  const std::string sizes = std::to_string(W) + " " + std::to_string(H) + " " + std::to_string(Z);
  WriteTextFile(dir / "scan.nrrd", "NRRD0004\ntype: uint16\ndimension: 3\nsizes: " + sizes +
                                       "\nendian: little\nencoding: raw\n\n" + raw);
  WriteTextFile(dir / "scan.mha", "ObjectType = Image\nNDims = 3\nBinaryData = True\nDimSize = " + sizes +
                                      "\nElementType = MET_USHORT\nElementDataFile = LOCAL\n" + raw);
  WriteTiffStack(dir / "stack", W, H, Z, values);
  std::vector<unsigned char> mask(N);
  for (int i = 0; i < N; ++i) mask[i] = (i / 7) % 3 != 0;
  WriteF3DTFile(dir / "mask.f3dt", W, H, Z, mask);
  const std::vector<std::vector<std::string>> option_sets = {
      {"--classes", "4", "--criterion", "otsu"},
      {"--classes", "5", "--auto", "--criterion", "entropy", "--mask", dir / "mask.f3dt"},
      {"--classes", "3", "--criterion", "kmeans", "--ignore-value", "700"},
  };
  for (const std::string input : {"scan.nii", "scan.nrrd", "scan.mha", "stack"}) {
    for (const std::vector<std::string>& options : option_sets) {
      SCOPED_TRACE(input + " " + ::testing::PrintToString(options));
      std::vector<std::string> whole = {dir / input, dir / "whole.nii", "--stats", dir / "whole.json"};
      std::vector<std::string> pieces = {dir / input, dir / "pieces.nii", "--stats", dir / "pieces.json",
                                         "--stream-piece", "997"};
      whole.insert(whole.end(), options.begin(), options.end());
      pieces.insert(pieces.end(), options.begin(), options.end());
      const ToolResult a = Segment(whole), b = Segment(pieces);
      ASSERT_EQ(a.exit_code, 0) << a.err;
      ASSERT_EQ(b.exit_code, 0) << b.err;
      EXPECT_EQ(a.out, b.out);
      EXPECT_TRUE(ReadTextFile(dir / "whole.nii") == ReadTextFile(dir / "pieces.nii"));
      EXPECT_EQ(ReadTextFile(dir / "whole.json"), ReadTextFile(dir / "pieces.json"));
    }
  }
  // 8 bits: the worker in memory, volseg-run's own passes in pieces.
  std::vector<unsigned char> eight(N);
  for (int i = 0; i < N; ++i) eight[i] = static_cast<unsigned char>(values[i] / 13);
  WriteF3DTFile(dir / "eight.f3dt", W, H, Z, eight);
  for (const std::string name : {"eight.nii", "eight.nii.gz", "eight.nrrd", "eight.mhd"})
    ASSERT_EQ(RunTool("volseg-convert", {dir / "eight.f3dt", dir / name}).exit_code, 0);
  for (const std::string input : {"eight.f3dt", "eight.nii", "eight.nii.gz", "eight.nrrd", "eight.mhd"}) {
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--criterion", "MVI", "--scheme", "classique", "--classes", "4"},
             {"--criterion", "KMeans", "--classes", "5", "--auto"},
             {"--thresholds", "20,90,180"}}) {
      for (const std::string out : {"seg.f3dt", "seg.nii"}) {
        SCOPED_TRACE(input + " " + out + " " + ::testing::PrintToString(options));
        std::vector<std::string> whole = {dir / input, dir / ("whole_" + out), "--preview", dir / "whole.f2dt",
                                          "--axis", "1", "--plane", "5"};
        std::vector<std::string> pieces = {dir / input, dir / ("pieces_" + out), "--preview", dir / "pieces.f2dt",
                                           "--axis", "1", "--plane", "5", "--stream-piece", "1001"};
        whole.insert(whole.end(), options.begin(), options.end());
        pieces.insert(pieces.end(), options.begin(), options.end());
        const ToolResult a = Segment(whole), b = Segment(pieces);
        ASSERT_EQ(a.exit_code, 0) << a.err;
        ASSERT_EQ(b.exit_code, 0) << b.err;
        EXPECT_EQ(a.out_lines(), b.out_lines());
        EXPECT_TRUE(ReadTextFile(dir / ("whole_" + out)) == ReadTextFile(dir / ("pieces_" + out)));
        EXPECT_TRUE(ReadTextFile(dir / "whole.f2dt") == ReadTextFile(dir / "pieces.f2dt"));
      }
    }
  }
  // A --preview that names OUT itself: the worker writes the preview before
  // the volume, so OUT ends holding the volume, in pieces too.
  for (const std::string input : {"eight.f3dt", "eight.nii"}) {
    for (const std::string out : {"seg.f3dt", "seg.nii"}) {
      SCOPED_TRACE(input + " " + out + ", the preview over OUT");
      const std::string whole = dir / ("whole_" + out), pieces = dir / ("pieces_" + out);
      const ToolResult a = Segment({dir / input, whole, "--preview", whole, "--thresholds", "20,90,180"});
      const ToolResult b =
          Segment({dir / input, pieces, "--preview", pieces, "--thresholds", "20,90,180", "--stream-piece", "1001"});
      ASSERT_EQ(a.exit_code, 0) << a.err;
      EXPECT_EQ(b.exit_code, 0) << b.err;
      EXPECT_EQ(a.out_lines(), b.out_lines());
      EXPECT_TRUE(ReadTextFile(whole) == ReadTextFile(pieces));
    }
  }
  // A volume without voxels has no pieces: --stream says what the whole read says.
  WriteTextFile(dir / "empty.mha", "ObjectType = Image\nNDims = 3\nBinaryData = True\nDimSize = 0 4 4"
                                   "\nElementType = MET_USHORT\nElementDataFile = LOCAL\n");
  WriteTextFile(dir / "empty.nrrd", "NRRD0004\ntype: uint16\ndimension: 3\nsizes: 4 0 4\nendian: little\nencoding: raw\n\n");
  WriteTextFile(dir / "empty.nii", Nifti16(4, 4, 0, 512, {}));
  for (const std::string input : {"empty.mha", "empty.nrrd", "empty.nii"}) {
    SCOPED_TRACE(input);
    const ToolResult a = Segment({dir / input, dir / "empty_labels.nii"});
    const ToolResult b = Segment({dir / input, dir / "empty_labels.nii", "--stream"});
    EXPECT_NE(a.exit_code, 0);
    EXPECT_EQ(b.exit_code, a.exit_code);
    EXPECT_EQ(b.err_lines(), a.err_lines());
    EXPECT_FALSE(fs::exists(dir / "empty_labels.nii"));
  }
}

namespace {

struct Png {
  std::int64_t width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<unsigned char, 3> at(std::int64_t x, std::int64_t y) const {
    const auto i = static_cast<std::size_t>((y * width + x) * 3);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Png ReadPng(const std::string& path) {
  Png picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr);
  return picture;
}

}  // namespace

// The overlay: the plane stretched to the aspect of its spacing and enlarged
// to 512 pixels on its longer side, the legend below; at a voxel of a class
// the grey of its value and the class's colour half and half, outside the
// mask the grey alone.
TEST(VolsegRunField, OverlayHasTheSizeAndColoursOfItsPlane) {
  TempDir dir;
  constexpr int W = 16, H = 8, Z = 4, N = W * H * Z;
  std::vector<int> values(N);
  for (int i = 0; i < N; ++i) values[i] = (i % W) < 8 ? 100 : 900;  // two tissues, left and right
  std::vector<unsigned char> mask(N, 1);
  for (int i = 0; i < N; ++i) mask[i] = (i / W) % H == 0 ? 0 : 1;  // the first row of each slice left out
  std::string bytes = Nifti16(W, H, Z, 512, values);
  const float spacing[3] = {1.0f, 2.0f, 3.0f};
  for (int k = 0; k < 3; ++k) std::memcpy(bytes.data() + 80 + 4 * k, &spacing[k], 4);
  WriteTextFile(dir / "scan.nii", bytes);
  WriteF3DTFile(dir / "mask.f3dt", W, H, Z, mask);
  const ToolResult run = Segment({dir / "scan.nii", dir / "labels.nii", "--classes", "2", "--mask", dir / "mask.f3dt",
                              "--overlay", dir / "plane.png", "--axis", "0", "--plane", "2"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Png picture = ReadPng(dir / "plane.png");
  // 16 x 8 voxels of 1 x 2 mm: 16 x 16 pixels, enlarged 32 times; two legend lines below.
  EXPECT_EQ(picture.width, 512);
  EXPECT_EQ(picture.height, 512 + 16 + 2 * 20);
  // Grey: 0.5 % of the voxels inside have 100 (black), 99.5 % at most 900 (white).
  const std::array<unsigned char, 3> left = {static_cast<unsigned char>((0 + 230 + 1) / 2),
                                             static_cast<unsigned char>((0 + 25 + 1) / 2),
                                             static_cast<unsigned char>((0 + 75 + 1) / 2)};
  const std::array<unsigned char, 3> right = {static_cast<unsigned char>((255 + 60 + 1) / 2),
                                              static_cast<unsigned char>((255 + 180 + 1) / 2),
                                              static_cast<unsigned char>((255 + 75 + 1) / 2)};
  EXPECT_EQ(picture.at(100, 300), left);
  EXPECT_EQ(picture.at(400, 300), right);
  EXPECT_EQ(picture.at(100, 10), (std::array<unsigned char, 3>{0, 0, 0}));        // outside the mask, value 100
  EXPECT_EQ(picture.at(400, 10), (std::array<unsigned char, 3>{255, 255, 255}));  // outside the mask, value 900
  EXPECT_EQ(picture.at(12, 512 + 8 + 5), (std::array<unsigned char, 3>{230, 25, 75}));  // class 1's swatch
  EXPECT_EQ(picture.at(12, 512 + 28 + 5), (std::array<unsigned char, 3>{60, 180, 75}));  // class 2's
  // An axis-1 plane: columns along z (3 mm), rows along x (1 mm).
  ASSERT_EQ(Segment({dir / "scan.nii", dir / "labels.nii", "--classes", "2", "--overlay", dir / "y.png", "--axis", "1"})
                .exit_code,
            0);
  const Png y = ReadPng(dir / "y.png");
  EXPECT_EQ(y.width, 12 * 32);  // 4 x 3 mm = 12 pixels, 16 x 1 mm = 16 pixels: enlarged 32 times
  EXPECT_EQ(y.height, 16 * 32 + 16 + 2 * 20);
  // Rows 2^-30 mm apart stretch the columns beyond what a PNG holds: the
  // overlay is refused with its size, and the labels are written.
  const float flat = std::ldexp(1.0f, -30);
  std::memcpy(bytes.data() + 84, &flat, 4);
  WriteTextFile(dir / "flat.nii", bytes);
  const ToolResult refused = Segment({dir / "flat.nii", dir / "flat_labels.nii", "--classes", "2", "--overlay", dir / "flat.png"});
  EXPECT_EQ(refused.exit_code, 252);
  EXPECT_EQ(refused.err_lines(), std::vector<std::string>{"volseg-run: " + (dir / "flat.png") + ": cannot be written: "
                                                           "the picture would be 17179869184 x 8 pixels; PNG allows at "
                                                           "most 1000000 x 1000000"});
  EXPECT_TRUE(fs::exists(dir / "flat_labels.nii"));
  EXPECT_FALSE(fs::exists(dir / "flat.png"));
  // Doubles at both ends of their range, whose difference overflows: the
  // grey still runs from black to white.
  std::string doubles = NiftiHeaderBytes({.W = W, .H = H, .Z = Z, .datatype = 64, .bitpix = 64});
  for (int i = 0; i < N; ++i) {
    const double value = (i % W) < 8 ? -1.7e308 : 1.7e308;
    doubles.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  WriteTextFile(dir / "wide.nii", doubles);
  const ToolResult ends = Segment({dir / "wide.nii", dir / "wide_labels.nii", "--classes", "2", "--overlay",
                                   dir / "wide.png", "--axis", "0", "--plane", "2"});
  ASSERT_EQ(ends.exit_code, 0) << ends.err;
  const Png wide_picture = ReadPng(dir / "wide.png");
  EXPECT_EQ(wide_picture.at(100, 100), left);  // 16 x 8 voxels of 1 mm: 512 x 256 pixels
  EXPECT_EQ(wide_picture.at(400, 100), right);
}

// Progress: on standard error, forced with --progress, a line at each
// tenth of each step (the passes numbered when read in pieces); --quiet and
// a standard error that is no terminal show none.
TEST(VolsegRunField, ProgressLinesWhenForced) {
  TempDir dir;
  constexpr int W = 20, H = 10, Z = 10, N = W * H * Z;
  WriteTextFile(dir / "scan.nii", Nifti16(W, H, Z, 512, FourTissues(N, 2)));
  const ToolResult forced = Segment({dir / "scan.nii", dir / "seg.nii", "--progress", "--stream-piece", "200"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  std::vector<std::string> expected;
  for (const std::string& step : {"pass 1 of 2: counting " + (dir / "scan.nii"),
                                 "pass 2 of 2: labelling " + (dir / "scan.nii") + " into " + (dir / "seg.nii")})
    for (int tenth = 1; tenth <= 10; ++tenth) expected.push_back("volseg-run: " + step + ": " + std::to_string(10 * tenth) + "%");
  EXPECT_EQ(forced.err_lines(), expected);
  for (const std::string& flag : {std::string("--quiet"), std::string("--stream")}) {
    const ToolResult quiet = Segment({dir / "scan.nii", dir / "seg.nii", flag, "--stream-piece", "200"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "") << flag;
  }
}

// What the scan's own bit depth does not take: one line, exit code 2,
// nothing written.
TEST(VolsegRunField, RefusesWhatTheOwnDepthCannotDo) {
  TempDir dir;
  WriteTextFile(dir / "scan.nii", Nifti16(5, 4, 3, 512, FourTissues(60, 4)));
  const std::string in = dir / "scan.nii", out = dir / "seg.nii";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{in, out, "--criterion", "fuzzy-entropy"},
       "volseg-run: --criterion \"Entropie floue\" works on 256 grey levels only: give --to-8bit RULE to run the "
       "worker on an 8-bit copy (volseg-run --help)"},
      {{in, out, "--scheme", "iterative"},
       "volseg-run: --scheme iteratif: at the scan's own bit depth the thresholds are the exact optimum "
       "(classique); the worker's other searches need --to-8bit RULE"},
      {{in, out, "--classes", "17"}, "volseg-run: at the scan's own bit depth 2 to 16 classes, not 17"},
      {{in, out, "--preview", dir / "p.f2dt"},
       "volseg-run: --preview writes the worker's 8-bit preview; at the scan's own bit depth --overlay FILE.png "
       "draws the plane"},
      {{in, out, "--stats", dir / "s.txt"},
       "volseg-run: --stats needs a FILE ending in .json or .csv, not \"" + (dir / "s.txt") +
           "\" (volseg-run --help lists the options)"},
      {{in, out, "--to-8bit", "gamma"},
       "volseg-run: --to-8bit needs window:LOW:HIGH, percentiles:A:B or minmax, not \"gamma\" (volseg-run --help "
       "lists the options)"},
  };
  for (const auto& [arguments, line] : refusals) {
    SCOPED_TRACE(line);
    const ToolResult run = Segment(arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err_lines(), std::vector<std::string>{line});
    EXPECT_FALSE(fs::exists(out));
  }
  // --to-8bit: the worker on the converter's 8-bit copy.
  const ToolResult eight = Segment({in, dir / "seg.f3dt", "--to-8bit", "minmax", "--criterion", "fuzzy-entropy"});
  EXPECT_EQ(eight.exit_code, 0) << eight.err;
  EXPECT_EQ(eight.out_lines().back(), "Operation completed.");
}

// A 16-bit volume larger than the memory cgroup it runs in: volseg-run sees
// the cgroup's limit at start, reads the volume in pieces by itself, and
// its peak memory stays under the limit; the labels are those of the run in
// memory outside the cgroup.
TEST(VolsegRunField, AVolumeLargerThanItsMemoryLimitIsReadInPieces) {
  // The sanitizers' own share of a tool is about 70 MB.
  constexpr std::int64_t kLimit = std::int64_t{160} << 20;
  MemoryCgroup cgroup(kLimit);
  if (cgroup.folder.empty()) GTEST_SKIP() << "no memory cgroup can be made here";
  TempDir dir;
  constexpr int W = 256, H = 256, Z = 1400;  // 183 MB of 16-bit voxels
  {
    std::ofstream file(dir / "big.nrrd", std::ios::binary);
    file << "NRRD0004\ntype: uint16\ndimension: 3\nsizes: " << W << " " << H << " " << Z
         << "\nendian: little\nencoding: raw\n\n";
    std::vector<std::uint16_t> slice(W * H);
    for (int z = 0; z < Z; ++z) {
      for (int i = 0; i < W * H; ++i) slice[i] = static_cast<std::uint16_t>(((i * 7 + z * 13) % 4) * 1000 + (i % 97));
      file.write(reinterpret_cast<const char*>(slice.data()), static_cast<std::streamsize>(slice.size() * 2));
    }
  }
  const ToolResult limited = RunProgram(
      "/bin/sh", {"-c", cgroup.JoinCommand() + ToolPath("volseg-run") + " " + (dir / "big.nrrd") + " " +
                            (dir / "limited.nrrd") + " --classes 4 --progress"},
      {.cwd = "", .environment = {"ASAN_OPTIONS=quarantine_size_mb=4:detect_leaks=0"}});
  ASSERT_EQ(limited.exit_code, 0) << limited.err;
  EXPECT_NE(limited.err.find("pass 2 of 2"), std::string::npos) << limited.err;  // read in pieces by itself
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(static_cast<std::int64_t>(usage.ru_maxrss) * 1024, kLimit);
  const ToolResult whole = Segment({dir / "big.nrrd", dir / "whole.nrrd", "--classes", "4"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out, limited.out);
  EXPECT_TRUE(ReadTextFile(dir / "whole.nrrd") == ReadTextFile(dir / "limited.nrrd"));
}

// The worker's segmentation gets its statistics too, in --stats only (its
// standard output stays the worker's): each class's voxels are those the
// worker drew with the class's grey level, read or streamed alike, also when
// OUT is IN itself (the statistics are those of IN as it was read).
TEST(VolsegRunField, TheWorkersClassesAreCountedIntoStatsOnly) {
  TempDir dir;
  constexpr int W = 21, H = 17, Z = 5, N = W * H * Z;
  const std::vector<int> values = FourTissues(N, 6);
  std::vector<unsigned char> voxels(N);
  for (int i = 0; i < N; ++i) voxels[i] = static_cast<unsigned char>((values[i] / 13) & 0xFF);
  WriteF3DTFile(dir / "eight.f3dt", W, H, Z, voxels);
  for (const std::string extra : {"", "--stream-piece=333"}) {
    for (const bool out_is_in : {false, true}) {
      SCOPED_TRACE(extra + (out_is_in ? " OUT = IN" : ""));
      const std::string in = out_is_in ? dir / "self.f3dt" : dir / "eight.f3dt";
      const std::string out = out_is_in ? in : dir / "seg.f3dt";
      if (out_is_in) fs::copy_file(dir / "eight.f3dt", in, fs::copy_options::overwrite_existing);
      std::vector<std::string> arguments = {in, out, "--criterion", "otsu", "--scheme", "exhaustive", "--classes",
                                            "3", "--stats", dir / "stats.csv"};
      if (!extra.empty()) arguments.push_back(extra);
      const ToolResult run = Segment(arguments);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out_lines().back(), "Operation completed.");
      EXPECT_EQ(run.out_lines().at(0), "Load volume image.");
      std::map<int, std::int64_t> drawn;
      for (unsigned char level : VoxelsOf(out)) ++drawn[level];
      std::istringstream csv(ReadTextFile(dir / "stats.csv"));
      std::string row;
      std::getline(csv, row);
      std::vector<std::int64_t> counted;
      while (std::getline(csv, row)) {
        std::istringstream cells(row);
        std::string cell;
        for (int k = 0; k < 4; ++k) std::getline(cells, cell, ',');
        counted.push_back(std::stoll(cell));
      }
      ASSERT_EQ(counted.size(), 3u);
      EXPECT_EQ(counted, (std::vector<std::int64_t>{drawn[0], drawn[128], drawn[255]}));
    }
  }
}
