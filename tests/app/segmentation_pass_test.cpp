// A segmentation pass as the host application sees it: the progress lines,
// the preview and volume files, and how each failure to write ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/special_files.h"
#include "support/worker_run.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kStartUp = {"Load volume image.", "Segmentation."};
const std::vector<std::string> kPass = {"Preview image extraction.", "Segmentation."};

std::string Line(const std::string& values) { return "Segmentation preview completed. Threshold values : " + values; }

// A test volume with its voxels, voxel (x, y, z) at (z * H + y) * W + x.
struct Volume {
  int W, H, Z;
  std::vector<unsigned char> voxels;
  unsigned char at(int x, int y, int z) const { return voxels[(static_cast<std::size_t>(z) * H + y) * W + x]; }
};

// Voxel values that differ along every axis.
Volume Varied(int W, int H, int Z) {
  Volume volume{W, H, Z, std::vector<unsigned char>(static_cast<std::size_t>(W) * H * Z)};
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        volume.voxels[(static_cast<std::size_t>(z) * H + y) * W + x] = static_cast<unsigned char>(x * 7 + y * 13 + z * 29);
  return volume;
}

// A single 16 x 16 plane holding every grey level once.
Volume Ramp() {
  Volume volume{16, 16, 1, std::vector<unsigned char>(256)};
  for (int g = 0; g < 256; ++g) volume.voxels[g] = static_cast<unsigned char>(g);
  return volume;
}

// Mode-0 class mapping of 8-bit thresholds: the class is the count of
// thresholds at or below the grey level; n thresholds draw class k as
// k * (256 / n) and the last class as 255.
std::function<unsigned char(unsigned char)> Spread(const std::vector<int>& thresholds) {
  return [thresholds](unsigned char v) {
    const int n = static_cast<int>(thresholds.size());
    int k = 0;
    for (int t : thresholds) k += (t & 0xff) <= v;
    return static_cast<unsigned char>(k == n ? 255 : k * (256 / n));
  };
}

void AppendInt32(std::string& bytes, std::int32_t value) {
  for (int b = 0; b < 4; ++b) bytes += static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * b));
}

// The F2DT file of a W x H image whose pixel (column, row) is pixel(column, row).
std::string F2DTBytes(int W, int H, const std::function<unsigned char(int, int)>& pixel) {
  std::string bytes;
  for (std::int32_t value : {200, W, H}) AppendInt32(bytes, value);
  for (int row = 0; row < H; ++row)
    for (int column = 0; column < W; ++column) bytes += static_cast<char>(pixel(column, row));
  return bytes;
}

// The preview of plane z along the third axis (Axe3D 0) under the mapping of
// `thresholds`.
std::string PlanePreview(const Volume& volume, int z, const std::vector<int>& thresholds) {
  const auto level = Spread(thresholds);
  return F2DTBytes(volume.W, volume.H, [&](int column, int row) { return level(volume.at(column, row, z)); });
}

std::string MappedVolumeBytes(const Volume& volume, const std::vector<int>& thresholds) {
  std::vector<unsigned char> mapped(volume.voxels.size());
  std::transform(volume.voxels.begin(), volume.voxels.end(), mapped.begin(), Spread(thresholds));
  return F3DTBytes(300, volume.W, volume.H, volume.Z, mapped);
}

// The start-up lines, then a first pass without execution that prints the
// thresholds `values`.
::testing::AssertionResult FirstPassPrints(WorkerRun& run, const std::string& values) {
  if (::testing::AssertionResult lines = run.expect_lines(kStartUp); !lines) return lines;
  if (::testing::AssertionResult lines = run.expect_lines(kPass); !lines) return lines;
  return run.expect_lines({Line(values)});
}

// The preview is written after the last line of a "Manual" pass without
// execution: waits (up to a few seconds) until the file holds `expected`,
// and returns what it holds then.
std::string PreviewOnceWritten(const WorkerRun& run, const std::string& expected) {
  std::string content;
  for (int attempt = 0; attempt < 250; ++attempt) {
    content = ReadTextFile(run.path("preview.f2dt"));
    if (content == expected) break;
    std::this_thread::sleep_for(20ms);
  }
  return content;
}

// Standard error once it holds `expected` (waiting up to a few seconds: the
// preview's error line follows the pass's last output line).
std::string StderrOnceWritten(const WorkerRun& run, const std::string& expected) {
  std::string content;
  for (int attempt = 0; attempt < 250; ++attempt) {
    content = run.stderr_text();
    if (content == expected) break;
    std::this_thread::sleep_for(20ms);
  }
  return content;
}

std::set<std::string> Names(const WorkerRun& run) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(run.dir.path)) names.insert(entry.path().filename().string());
  return names;
}

// Files of a run before any output: the worker, its parameter file, the
// volume and the worker's standard error.
std::set<std::string> BaseNames(const WorkerRun& run) {
  return {fs::path(run.executable).filename().string(), fs::path(run.parameter_path).filename().string(), "in.f3dt",
          "worker.stderr"};
}

// Writes the volume and the parameters IN, OUT and OUTPREV plus `extra`.
ParameterList WriteSetup(const WorkerRun& run, const Volume& volume, const ParameterList& extra) {
  WriteF3DTFile(run.path("in.f3dt"), volume.W, volume.H, volume.Z, volume.voxels);
  ParameterList parameters = {{"IN", run.path("in.f3dt")}, {"OUT", run.path("out.f3dt")},
                              {"OUTPREV", run.path("preview.f2dt")}};
  parameters.insert(parameters.end(), extra.begin(), extra.end());
  run.write_parameters(parameters);
  return parameters;
}

// Rewrites the parameter file so that its change key surely differs, in one
// step: the new file gets a later modification time before it takes the name.
void Rewrite(const WorkerRun& run, const ParameterList& parameters) {
  struct stat before {};
  ::stat(run.parameter_path.c_str(), &before);
  const std::string next = run.path("next-parameters.xml");
  WriteTextFile(next, ParameterXml(parameters));
  struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
  fs::rename(next, run.parameter_path);
}

ParameterList With(ParameterList parameters, const std::string& tag, const std::string& value) {
  for (auto& [name, text] : parameters)
    if (name == tag) text = value;
  return parameters;
}

const ParameterList kManual12_80_200 = {{"Critere", "Manual"}, {"nbseuil", "3"},  {"MS1", "12"},
                                        {"MS2", "80"},         {"MS3", "200"},    {"Axe3D", "0"},
                                        {"Plan3D", "1"},       {"procExecute", "false"}};

}  // namespace

TEST(SegmentationPass, ManualRunWithExecutionFromTheStart) {
  WorkerRun run;
  const Volume volume = Varied(12, 7, 3);
  WriteSetup(run, volume, With(kManual12_80_200, "procExecute", "true"));
  run.start();
  EXPECT_TRUE(run.expect_lines({"Load volume image.", "Segmentation.", "Preview image extraction.", "Segmentation.",
                                Line("12 80 200"), "Save volume image.", "Operation completed."}));
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(run.pending_output(), "");
  EXPECT_EQ(run.stderr_text(), "");
  EXPECT_EQ(ReadTextFile(run.path("preview.f2dt")), PlanePreview(volume, 1, {12, 80, 200}));
  EXPECT_EQ(ReadTextFile(run.path("out.f3dt")), MappedVolumeBytes(volume, {12, 80, 200}));
  std::set<std::string> expected = BaseNames(run);
  expected.insert({"preview.f2dt", "out.f3dt"});
  EXPECT_EQ(Names(run), expected) << "no temporary file left";
}

TEST(SegmentationPass, RewriteThatOnlySetsProcExecuteRunsAgainAndExecutes) {
  WorkerRun run;
  const Volume volume = Varied(12, 7, 3);
  const ParameterList parameters = WriteSetup(run, volume, kManual12_80_200);
  fs::remove(run.path("out.f3dt"));
  run.start();
  EXPECT_TRUE(FirstPassPrints(run, "12 80 200"));
  EXPECT_TRUE(run.stays_quiet(500ms));
  EXPECT_TRUE(run.running());
  EXPECT_FALSE(fs::exists(run.path("out.f3dt")));

  Rewrite(run, With(parameters, "procExecute", "true"));
  EXPECT_TRUE(run.expect_lines({"Preview image extraction.", "Segmentation.", Line("12 80 200"), "Save volume image.",
                                "Operation completed."}));
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(ReadTextFile(run.path("out.f3dt")), MappedVolumeBytes(volume, {12, 80, 200}));
}

// MS1 ... MS7 of the long "Manual" lists below, and the lists themselves:
// those seven values, then zeros up to n.
const ParameterList kSevenThresholds = {{"MS1", "120"}, {"MS2", "30"}, {"MS3", "200"}, {"MS4", "30"},
                                        {"MS5", "90"},  {"MS6", "250"}, {"MS7", "10"}};
std::vector<int> SevenThenZeros(int n) {
  std::vector<int> list(static_cast<std::size_t>(n), 0);
  const int seven[] = {120, 30, 200, 30, 90, 250, 10};
  std::copy(std::begin(seven), std::end(seven), list.begin());
  return list;
}
std::string Printed(const std::vector<int>& list) {
  std::string text;
  for (int value : list) {
    if (!text.empty()) text += ' ';
    text += std::to_string(value & 0xff);
  }
  return text;
}
ParameterList LongManual(int n) {
  ParameterList parameters = kSevenThresholds;
  parameters.emplace_back("nbseuil", std::to_string(n));
  return parameters;
}

TEST(SegmentationPass, ManualThresholdListsInTheLineAndInTheMapping) {
  struct Case {
    const char* name;
    ParameterList parameters;
    std::string values;                  // as printed
    std::vector<int> mapped_thresholds;  // what the mapping uses
  };
  const Case cases[] = {
      {"criterion's order printed, ascending order mapped",
       {{"nbseuil", "2"}, {"MS1", "200"}, {"MS2", "50"}},
       "200 50",
       {200, 50}},
      {"one threshold ignores MS2 to MS7",
       {{"nbseuil", "1"}, {"MS1", "100"}, {"MS2", "50"}, {"MS7", "9"}},
       "100",
       {100}},
      {"three", {{"nbseuil", "3"}, {"MS1", "12"}, {"MS2", "80"}, {"MS3", "200"}, {"MS4", "220"}}, "12 80 200",
       {12, 80, 200}},
      {"nine: MS1 to MS7 then two zeros",
       {{"nbseuil", "9"}, {"MS1", "10"}, {"MS2", "20"}, {"MS3", "30"}, {"MS4", "40"}, {"MS5", "50"},
        {"MS6", "60"}, {"MS7", "70"}},
       "10 20 30 40 50 60 70 0 0",
       {10, 20, 30, 40, 50, 60, 70, 0, 0}},
      {"256 becomes 0 and -1 becomes 255", {{"nbseuil", "2"}, {"MS1", "256"}, {"MS2", "-1"}}, "0 255", {0, 255}},
      {"nbseuil 0 behaves as 1", {{"nbseuil", "0"}, {"MS1", "100"}, {"MS2", "50"}}, "100", {100}},
      {"negative nbseuil behaves as 1", {{"nbseuil", "-4"}, {"MS1", "77"}}, "77", {77}},
      {"nbseuil missing behaves as 1", {{"MS1", "300"}}, "44", {44}},
      {"256 thresholds", LongManual(256), Printed(SevenThenZeros(256)), SevenThenZeros(256)},
      {"257 thresholds", LongManual(257), Printed(SevenThenZeros(257)), SevenThenZeros(257)},
      {"100000 thresholds", LongManual(100000), Printed(SevenThenZeros(100000)), SevenThenZeros(100000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRun run;
    ParameterList parameters = {{"Critere", "Manual"}, {"Axe3D", "0"}, {"Plan3D", "0"}};
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    const Volume ramp = Ramp();
    WriteSetup(run, ramp, parameters);
    run.start();
    ASSERT_TRUE(FirstPassPrints(run, c.values));
    EXPECT_TRUE(run.stays_quiet(300ms));
    const std::string expected = PlanePreview(ramp, 0, c.mapped_thresholds);
    EXPECT_EQ(PreviewOnceWritten(run, expected), expected);
  }
}

TEST(SegmentationPass, ThresholdMappingsOfTheRampByHand) {
  // Checks the oracle above on the Part's own cases.
  EXPECT_EQ(Spread({200, 50})(49), 0);
  EXPECT_EQ(Spread({200, 50})(50), 128);
  EXPECT_EQ(Spread({200, 50})(199), 128);
  EXPECT_EQ(Spread({200, 50})(200), 255);
  EXPECT_EQ(Spread({10, 20, 30, 40, 50, 60, 70, 0, 0})(5), 56);
  EXPECT_EQ(Spread({10, 20, 30, 40, 50, 60, 70, 0, 0})(69), 224);
  EXPECT_EQ(Spread({0, 255})(0), 128);
  EXPECT_EQ(Spread({0, 255})(255), 255);
}

TEST(SegmentationPass, PreviewGeometryByAxisAndPlane) {
  const Volume volume = Varied(100, 50, 20);
  const std::vector<int> thresholds = {32, 64, 96, 128, 160, 192, 224};
  const auto level = Spread(thresholds);
  struct Case {
    std::string axis, plane;
    int W, H;
    std::function<unsigned char(int column, int row)> voxel;
  };
  const Case cases[] = {
      {"0", "7", 100, 50, [&](int c, int r) { return volume.at(c, r, 7); }},
      {"0", "-3", 100, 50, [&](int c, int r) { return volume.at(c, r, 0); }},
      {"0", "20", 100, 50, [&](int c, int r) { return volume.at(c, r, 19); }},
      {"1", "30", 20, 100, [&](int c, int r) { return volume.at(r, 30, c); }},
      {"1", "-1", 20, 100, [&](int c, int r) { return volume.at(r, 0, c); }},
      {"1", "5000", 20, 100, [&](int c, int r) { return volume.at(r, 49, c); }},
      {"2", "60", 50, 20, [&](int c, int r) { return volume.at(60, c, r); }},
      {"2", "100", 50, 20, [&](int c, int r) { return volume.at(99, c, r); }},
      {"3", "0", 1, 1, [](int, int) { return static_cast<unsigned char>(0); }},
      {"-1", "4", 1, 1, [](int, int) { return static_cast<unsigned char>(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Axe3D " + c.axis + " Plan3D " + c.plane);
    WorkerRun run;
    WriteSetup(run, volume,
          {{"Critere", "Manual"}, {"nbseuil", "7"}, {"MS1", "32"}, {"MS2", "64"}, {"MS3", "96"}, {"MS4", "128"},
           {"MS5", "160"}, {"MS6", "192"}, {"MS7", "224"}, {"Axe3D", c.axis}, {"Plan3D", c.plane}});
    run.start();
    ASSERT_TRUE(FirstPassPrints(run, "32 64 96 128 160 192 224"));
    EXPECT_TRUE(run.stays_quiet(200ms));
    {
      const std::string expected = F2DTBytes(c.W, c.H, [&](int column, int row) { return level(c.voxel(column, row)); });
      EXPECT_EQ(PreviewOnceWritten(run, expected), expected);
    }
  }
}

TEST(SegmentationPass, ExistingPreviewIsReplacedAndEachPassWritesItAnew) {
  WorkerRun run;
  const Volume volume = Varied(12, 7, 3);
  const ParameterList parameters = WriteSetup(run, volume, kManual12_80_200);
  WriteTextFile(run.path("preview.f2dt"), std::string(5000, 'x'));
  run.start();
  ASSERT_TRUE(FirstPassPrints(run, "12 80 200"));
  EXPECT_TRUE(run.stays_quiet(300ms));
  {
    const std::string expected = PlanePreview(volume, 1, {12, 80, 200});
    EXPECT_EQ(PreviewOnceWritten(run, expected), expected);
  }

  Rewrite(run, With(With(parameters, "nbseuil", "1"), "Plan3D", "2"));
  ASSERT_TRUE(run.expect_lines(kPass));
  ASSERT_TRUE(run.expect_lines({Line("12")}));
  EXPECT_TRUE(run.stays_quiet(300ms));
  {
    const std::string expected = PlanePreview(volume, 2, {12});
    EXPECT_EQ(PreviewOnceWritten(run, expected), expected);
  }
}

TEST(SegmentationPass, OnlyTheExactWordTrueExecutes) {
  for (const char* word : {"True", "TRUE", "true ", "1", ""}) {
    SCOPED_TRACE(word);
    WorkerRun run;
    WriteSetup(run, Varied(12, 7, 3), With(kManual12_80_200, "procExecute", word));
    run.start();
    ASSERT_TRUE(FirstPassPrints(run, "12 80 200"));
    EXPECT_TRUE(run.stays_quiet(400ms));
    EXPECT_TRUE(run.running());
    EXPECT_FALSE(fs::exists(run.path("out.f3dt")));
  }
}

TEST(SegmentationPass, UnknownCriterionWritesNothingAndKeepsWatching) {
  WorkerRun run;
  const ParameterList parameters = WriteSetup(run, Varied(12, 7, 3), With(kManual12_80_200, "procExecute", "true"));
  Rewrite(run, With(parameters, "Critere", "manual"));
  run.start();
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines(kPass));
  EXPECT_TRUE(run.stays_quiet(500ms));
  EXPECT_TRUE(run.running());
  EXPECT_EQ(Names(run), BaseNames(run));

  Rewrite(run, With(parameters, "Critere", "Otsu"));
  ASSERT_TRUE(run.expect_lines(kPass, 2s));
  EXPECT_TRUE(run.stays_quiet(400ms));
  Rewrite(run, parameters);
  EXPECT_TRUE(run.expect_lines({"Preview image extraction.", "Segmentation.", Line("12 80 200"), "Save volume image.",
                                "Operation completed."}));
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST(SegmentationPass, PreviewThatCannotBeWrittenIsReportedAndThePassGoesOn) {
  struct Case {
    const char* name;
    std::string preview;  // relative to the run's folder
    std::string reason;
  };
  const Case cases[] = {
      {"folder that does not exist", "missing/preview.f2dt", "No such file or directory"},
      {"parent that is a regular file", "in.f3dt/preview.f2dt", "Not a directory"},
      {"a folder in its place", "taken", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Without execution the worker keeps watching and writes again on the next pass.
      WorkerRun run;
      fs::create_directory(run.path("taken"));
      const Volume volume = Varied(12, 7, 3);
      const ParameterList parameters =
          With(WriteSetup(run, volume, kManual12_80_200), "OUTPREV", run.path(c.preview));
      run.write_parameters(parameters);
      run.start();
      ASSERT_TRUE(FirstPassPrints(run, "12 80 200"));
      EXPECT_TRUE(run.stays_quiet(400ms));
      EXPECT_TRUE(run.running());
      const std::string error = "Cannot write preview image \"" + run.path(c.preview) + "\": " + c.reason + ".\n";
      EXPECT_EQ(StderrOnceWritten(run, error), error);
      Rewrite(run, With(parameters, "OUTPREV", run.path("preview.f2dt")));
      ASSERT_TRUE(run.expect_lines(kPass));
      ASSERT_TRUE(run.expect_lines({Line("12 80 200")}));
      EXPECT_TRUE(run.stays_quiet(300ms));
      const std::string expected = PlanePreview(volume, 1, {12, 80, 200});
      EXPECT_EQ(PreviewOnceWritten(run, expected), expected);
      EXPECT_EQ(run.stderr_text(), error) << "no second error line";
    }
    {
      // With execution the volume is still written.
      WorkerRun run;
      fs::create_directory(run.path("taken"));
      const Volume volume = Varied(12, 7, 3);
      run.write_parameters(With(WriteSetup(run, volume, With(kManual12_80_200, "procExecute", "true")), "OUTPREV",
                                run.path(c.preview)));
      run.start();
      ASSERT_TRUE(run.expect_lines(kStartUp));
      ASSERT_TRUE(run.expect_lines(
          {"Preview image extraction.", "Segmentation.", Line("12 80 200"), "Save volume image.", "Operation completed."}));
      EXPECT_EQ(run.wait_exit(), 0);
      EXPECT_EQ(ReadTextFile(run.path("out.f3dt")), MappedVolumeBytes(volume, {12, 80, 200}));
    }
  }
}

TEST(SegmentationPass, PreviewBeyondTheFileSizeLimitIsAFailedWrite) {
  WorkerRun run;
  WriteSetup(run, Varied(100, 50, 2), kManual12_80_200);
  WriteTextFile(run.path("preview.f2dt"), "an older preview");
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 4096;  // the preview takes 12 + 100 x 50 bytes
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  run.start();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_TRUE(FirstPassPrints(run, "12 80 200"));
  EXPECT_TRUE(run.stays_quiet(400ms));
  EXPECT_TRUE(run.running());
  const std::string error = "Cannot write preview image \"" + run.path("preview.f2dt") + "\": File too large.\n";
  EXPECT_EQ(StderrOnceWritten(run, error), error);
  EXPECT_FALSE(fs::exists(run.path("preview.f2dt"))) << "no truncated preview is left";
}

namespace {

// Runs a "Manual" pass with execution on `volume` with OUT at `out` (relative
// to the run's folder; empty for an empty OUT) and expects the write to fail: the lines up to "Save
// volume image.", one error line, exit code -4 and no file left behind.
void ExpectFailedExecution(WorkerRun& run, const Volume& volume, const std::string& out, const std::string& reason,
                           const std::function<void()>& before_start = [] {}) {
  const std::string path = out.empty() ? "" : run.path(out);
  run.write_parameters(With(WriteSetup(run, volume, With(kManual12_80_200, "procExecute", "true")), "OUT", path));
  before_start();
  run.start();
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines({"Preview image extraction.", "Segmentation.", Line("12 80 200"), "Save volume image."}));
  EXPECT_EQ(run.wait_exit(), -4);
  EXPECT_EQ(run.next_line(100ms), std::nullopt) << "no \"Operation completed.\"";
  EXPECT_EQ(run.pending_output(), "");
  EXPECT_EQ(run.stderr_text(), "Cannot write volume image \"" + path + "\": " + reason + ".\n");
}

}  // namespace

TEST(SegmentationPass, VolumeThatCannotBeWrittenEndsWithMinusFourAndLeavesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"missing/out.f3dt", "No such file or directory"},
      {"in.f3dt/out.f3dt", "Not a directory"},
      {"", "No such file or directory"},
      {"taken", "Is a directory"},
  };
  for (const auto& [out, reason] : cases) {
    SCOPED_TRACE(out);
    WorkerRun run;
    fs::create_directory(run.path("taken"));
    ExpectFailedExecution(run, Varied(12, 7, 3), out, reason);
    std::set<std::string> expected = BaseNames(run);
    expected.insert({"preview.f2dt", "taken"});
    EXPECT_EQ(Names(run), expected);
  }
}

TEST(SegmentationPass, DiskThatFillsDuringTheWriteEndsWithMinusFourAndLeavesNothing) {
  // A file size limit between the preview and the volume: the volume's write
  // fails part-way, like on a full disk. An older OUT stays as it was.
  WorkerRun run;
  const Volume volume = Varied(256, 256, 16);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  ExpectFailedExecution(run, volume, "out.f3dt", "File too large", [&] {
    WriteTextFile(run.path("out.f3dt"), "an older segmented volume");
    rlimit limit = saved;
    limit.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  });
  ::setrlimit(RLIMIT_FSIZE, &saved);  // the worker inherited the limit at its start
  std::set<std::string> expected = BaseNames(run);
  expected.insert({"preview.f2dt", "out.f3dt"});
  EXPECT_EQ(Names(run), expected);
  EXPECT_EQ(ReadTextFile(run.path("out.f3dt")), "an older segmented volume");
}

TEST(SegmentationPass, TerminationDuringTheWriteLeavesNoFile) {
  // The mapping and the write of 64 MiB last a few hundred milliseconds, far
  // longer than the signal takes; a run that still completes before the signal
  // lands is retried, one that ignores the signal fails every attempt.
  const Volume volume = Varied(1024, 1024, 64);
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    bool ended_by_signal = false;
    for (int attempt = 0; attempt < 3 && !ended_by_signal; ++attempt) {
      WorkerRun run;
      WriteSetup(run, volume, With(kManual12_80_200, "procExecute", "true"));
      run.start();
      ASSERT_TRUE(run.expect_lines(kStartUp, 60s));
      ASSERT_TRUE(
          run.expect_lines({"Preview image extraction.", "Segmentation.", Line("12 80 200"), "Save volume image."}));
      ::kill(run.pid, signal_number);
      const std::optional<int> exit_code = run.wait_exit();
      ASSERT_FALSE(run.running());
      if (exit_code) continue;  // finished before the signal
      ended_by_signal = true;
      EXPECT_EQ(run.next_line(100ms), std::nullopt) << "no \"Operation completed.\"";
      std::set<std::string> expected = BaseNames(run);
      expected.insert("preview.f2dt");
      EXPECT_EQ(Names(run), expected);
    }
    EXPECT_TRUE(ended_by_signal);
  }
}

namespace {

// A target that the worker must leave alone: how to make it in the run's
// folder (its path returned, nothing where this machine does not allow it),
// what kind of file it is when it is not a regular one, and the reason the
// worker gives.
struct ForeignTarget {
  std::string name;
  std::function<std::optional<std::string>(WorkerRun&)> make;
  std::optional<SpecialKind> special;
  std::string reason;
};

// Links `target` as "linked" in the run's folder, hard or symbolic.
std::string Linked(WorkerRun& run, const std::string& target, bool hard) {
  const std::string link = run.path("linked");
  if (hard) fs::create_hard_link(target, link);
  if (!hard) fs::create_symlink(target, link);
  return link;
}

// A target of every special kind.
std::vector<ForeignTarget> SpecialTargets() {
  std::vector<ForeignTarget> targets;
  for (const SpecialCase& c : SpecialCases()) {
    const SpecialKind kind = c.kind;
    targets.push_back({c.name,
                       [kind](WorkerRun& run) -> std::optional<std::string> {
                         if (!MakeSpecialFile(kind, run.path("special"))) return std::nullopt;
                         return run.path("special");
                       },
                       kind, "not a regular file"});
  }
  return targets;
}

// The file that `protect` names, under another path, through a hard link and
// through a symbolic link, appended to `targets`.
std::vector<ForeignTarget> WithOtherNames(std::vector<ForeignTarget> targets,
                                          std::function<std::string(WorkerRun&)> protect, const std::string& file,
                                          const std::string& reason) {
  targets.push_back({file + " through another path",
                     [protect](WorkerRun& run) -> std::optional<std::string> {
                       const fs::path path = protect(run);
                       return path.parent_path().string() + "/./" + path.filename().string();
                     },
                     std::nullopt, reason});
  for (bool hard : {true, false}) {
    targets.push_back({file + (hard ? " through a hard link" : " through a symbolic link"),
                       [protect, hard](WorkerRun& run) -> std::optional<std::string> {
                         return Linked(run, protect(run), hard);
                       },
                       std::nullopt, reason});
  }
  return targets;
}

std::string ParameterFileOf(WorkerRun& run) { return run.parameter_path; }
std::string VolumeOf(WorkerRun& run) { return run.path("in.f3dt"); }

// Runs a pass with `tag` set to the target and checks the refusal: the error
// line, and the target, the parameter file and the volume as they were.
void ExpectRefusal(const ForeignTarget& target, const std::string& tag, bool execute) {
  SCOPED_TRACE(target.name);
  WorkerRun run;
  const Volume volume = Varied(12, 7, 3);
  const ParameterList parameters =
      WriteSetup(run, volume, With(kManual12_80_200, "procExecute", execute ? "true" : "false"));
  const std::optional<std::string> path = target.make(run);
  if (!path) return;
  run.write_parameters(With(parameters, tag, *path));
  const std::string parameter_text = ReadTextFile(run.parameter_path);
  const std::string volume_bytes = ReadTextFile(run.path("in.f3dt"));
  run.start();
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines({"Preview image extraction.", "Segmentation.", Line("12 80 200")}));
  if (execute) {
    ASSERT_TRUE(run.expect_lines({"Save volume image."}));
    EXPECT_EQ(run.wait_exit(), -4);
    EXPECT_EQ(run.next_line(100ms), std::nullopt);
    EXPECT_EQ(run.stderr_text(), "Cannot write volume image \"" + *path + "\": " + target.reason + ".\n");
  } else {
    const std::string error = "Cannot write preview image \"" + *path + "\": " + target.reason + ".\n";
    EXPECT_EQ(StderrOnceWritten(run, error), error);
    EXPECT_TRUE(run.stays_quiet(700ms)) << "no further pass";
    EXPECT_TRUE(run.running());
  }
  if (target.special) {
    EXPECT_TRUE(IsSpecialFile(*target.special, *path));
  }
  EXPECT_EQ(ReadTextFile(run.parameter_path), parameter_text);
  EXPECT_TRUE(ReadTextFile(run.path("in.f3dt")) == volume_bytes) << "the volume changed";
}

}  // namespace

TEST(SegmentationPass, PreviewThatIsNotOursToReplaceIsRefusedAndLeftUntouched) {
  std::vector<ForeignTarget> targets =
      WithOtherNames(SpecialTargets(), ParameterFileOf, "the parameter file", "it is the parameter file");
  targets = WithOtherNames(targets, VolumeOf, "the input volume", "it is the input volume");
  for (const ForeignTarget& target : targets) ExpectRefusal(target, "OUTPREV", false);
}

TEST(SegmentationPass, VolumeTargetThatIsNotOursToReplaceEndsWithMinusFourAndIsLeftUntouched) {
  const std::vector<ForeignTarget> targets =
      WithOtherNames(SpecialTargets(), ParameterFileOf, "the parameter file", "it is the parameter file");
  for (const ForeignTarget& target : targets) ExpectRefusal(target, "OUT", true);
}

TEST(SegmentationPass, VolumeMayReplaceTheInputThePreviewOrAFileWithALongName) {
  const std::string long_name = std::string(250, 'v') + ".f3dt";  // 255 bytes, the longest file name
  const std::pair<const char*, std::string> cases[] = {
      {"OUT is IN", "in.f3dt"},
      {"OUT is OUTPREV", "preview.f2dt"},
      {"OUT with the longest file name", long_name},
  };
  for (const auto& [name, out] : cases) {
    SCOPED_TRACE(name);
    WorkerRun run;
    const Volume volume = Varied(12, 7, 3);
    run.write_parameters(With(WriteSetup(run, volume, With(kManual12_80_200, "procExecute", "true")), "OUT",
                              run.path(out)));
    run.start();
    ASSERT_TRUE(run.expect_lines(kStartUp));
    ASSERT_TRUE(run.expect_lines(
        {"Preview image extraction.", "Segmentation.", Line("12 80 200"), "Save volume image.", "Operation completed."}));
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.stderr_text(), "");
    EXPECT_EQ(ReadTextFile(run.path(out)), MappedVolumeBytes(volume, {12, 80, 200}));
    std::set<std::string> expected = BaseNames(run);
    expected.insert({"preview.f2dt", out});
    EXPECT_EQ(Names(run), expected) << "no temporary file is left";
  }
}

TEST(SegmentationPass, FailedOrKilledExecutionLeavesThePreviousVolumeAsItWas) {
  // A volume of 64 MiB: its mapping and write last far longer than a signal
  // takes to land; a run that completes first is retried.
  const Volume volume = Varied(1024, 1024, 64);
  const std::string input = F3DTBytes(300, volume.W, volume.H, volume.Z, volume.voxels);
  struct Case {
    const char* name;
    std::string out;
    std::string previous;  // what OUT holds before the run
    bool kill;             // SIGKILL during the write; otherwise a file size limit fails it
  };
  const Case cases[] = {
      {"older OUT, file size limit", "out.f3dt", "an older segmented volume", false},
      {"older OUT, killed", "out.f3dt", "an older segmented volume", true},
      {"OUT is IN, file size limit", "in.f3dt", input, false},
      {"OUT is IN, killed", "in.f3dt", input, true},
  };
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool failed = false;
    for (int attempt = 0; attempt < 3 && !failed; ++attempt) {
      WorkerRun run;
      run.write_parameters(With(WriteSetup(run, volume, With(kManual12_80_200, "procExecute", "true")), "OUT",
                                run.path(c.out)));
      if (c.out != "in.f3dt") WriteTextFile(run.path(c.out), c.previous);
      rlimit limit = saved;
      limit.rlim_cur = 16 << 20;  // above the preview and the input, below the volume
      if (!c.kill) {
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
      }
      run.start();
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ASSERT_TRUE(run.expect_lines(kStartUp, 60s));
      ASSERT_TRUE(
          run.expect_lines({"Preview image extraction.", "Segmentation.", Line("12 80 200"), "Save volume image."}));
      if (c.kill) ::kill(run.pid, SIGKILL);
      const std::optional<int> exit_code = run.wait_exit(60s);
      if (c.kill && exit_code) continue;  // finished before the signal
      failed = true;
      if (!c.kill) {
        EXPECT_EQ(exit_code, -4);
      }
      EXPECT_EQ(run.next_line(100ms), std::nullopt) << "no \"Operation completed.\"";
      EXPECT_TRUE(ReadTextFile(run.path(c.out)) == c.previous) << "the previous OUT changed";
      std::set<std::string> expected = BaseNames(run);
      expected.insert({"preview.f2dt", c.out});
      EXPECT_EQ(Names(run), expected);
    }
    EXPECT_TRUE(failed);
  }
}
