// A segmentation pass as the host application sees it: the progress lines,
// the preview and volume files.
#include "app/segmentation_pass_support.h"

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
