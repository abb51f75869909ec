// The Windows worker as a Windows host sees it: exit codes as
// GetExitCodeProcess reports them, CRLF line ends, the ways a host launches
// it, non-ASCII names, a host that holds its file with no sharing, and a
// worker ended by TerminateProcess while it writes the volume.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include "app/segmentation_pass_support.h"
#include "platform/text_windows.h"

namespace {

const ParameterList kManualExecute = {{"Critere", "Manual"}, {"nbseuil", "2"}, {"MS1", "40"},
                                      {"MS2", "160"},        {"Axe3D", "0"},   {"Plan3D", "0"},
                                      {"procExecute", "true"}};

std::uint32_t AsWindowsReports(std::optional<int> code) { return static_cast<std::uint32_t>(code.value_or(12345)); }

}  // namespace

TEST(WorkerWindows, ExitCodesAsGetExitCodeProcessReportsThem) {
  {
    WorkerRun run;
    run.start();
    EXPECT_EQ(AsWindowsReports(run.wait_exit()), 0xFFFFFFFFu);
  }
  {
    WorkerRun run;
    run.write_parameter_text("<broken");
    run.start();
    EXPECT_EQ(AsWindowsReports(run.wait_exit()), 0xFFFFFFFEu);
  }
  {
    WorkerRun run;
    run.write_parameters({{"IN", run.path("missing.f3dt")}});
    run.start();
    EXPECT_EQ(AsWindowsReports(run.wait_exit()), 0xFFFFFFFDu);
    EXPECT_EQ(run.stderr_text(), "Cannot load volume image \"" + run.path("missing.f3dt") +
                                     "\": cannot open: " + SystemErrorText(ERROR_FILE_NOT_FOUND) + ".\r\n");
  }
  {
    WorkerRun run;
    WriteSetup(run, Varied(8, 4, 2), With(kManualExecute, "procExecute", "true"));
    ParameterList parameters = WriteSetup(run, Varied(8, 4, 2), kManualExecute);
    run.write_parameters(With(parameters, "OUT", run.path("missing\\out.f3dt")));
    run.start();
    EXPECT_EQ(AsWindowsReports(run.wait_exit()), 0xFFFFFFFCu);
    EXPECT_EQ(run.stderr_text(), "Cannot write volume image \"" + run.path("missing\\out.f3dt") + "\": " +
                                     SystemErrorText(ERROR_PATH_NOT_FOUND) + ".\r\n");
  }
  {
    WorkerRun run;
    WriteSetup(run, Varied(8, 4, 2), kManualExecute);
    run.start();
    EXPECT_EQ(AsWindowsReports(run.wait_exit()), 0u);
  }
}

TEST(WorkerWindows, LinesEndInCarriageReturnLineFeed) {
  WorkerRun run;
  WriteSetup(run, Varied(8, 4, 2), kManualExecute);
  run.start();
  ASSERT_EQ(run.wait_exit(), 0);
  while (run.next_line(100ms)) {
  }
  EXPECT_EQ(run.raw_output(),
            "Load volume image.\r\nSegmentation.\r\nPreview image extraction.\r\nSegmentation.\r\n"
            "Segmentation preview completed. Threshold values : 40 160\r\nSave volume image.\r\n"
            "Operation completed.\r\n");
}

// A host starts the worker by its full path with either separator, or by its
// bare name from its own folder or from anywhere (the running executable's
// folder is used then).
TEST(WorkerWindows, FindsItsParameterFileHoweverItIsLaunched) {
  struct Case {
    const char* name;
    bool bare;
    bool slashes;
    bool cwd_elsewhere;
  };
  const Case cases[] = {
      {"full path with backslashes", false, false, false},
      {"full path with slashes", false, true, false},
      {"bare name from its folder", true, false, false},
      {"bare name from another folder", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRun run("volseg.exe");
    const Volume volume = Varied(8, 4, 2);
    WriteSetup(run, volume, kManualExecute);
    std::string invoked = c.bare ? "volseg.exe" : run.executable;
    if (c.slashes) std::replace(invoked.begin(), invoked.end(), '\\', '/');
    if (!c.bare) {
      ASSERT_EQ(c.slashes, invoked.find('\\') == std::string::npos);
    }
    TempDir elsewhere;
    run.start(invoked, c.cwd_elsewhere ? elsewhere.path.string() : "");
    EXPECT_TRUE(run.expect_lines({"Load volume image.", "Segmentation.", "Preview image extraction.",
                                  "Segmentation.", Line("40 160"), "Save volume image.", "Operation completed."}));
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(ReadTextFile(run.path("out.f3dt")), MappedVolumeBytes(volume, {40, 160}));
  }
}

TEST(WorkerWindows, NonAsciiNamesOfTheWorkerAndItsFiles) {
  WorkerRun run("Wörker été.exe");
  EXPECT_EQ(run.parameter_path, run.path("Wörker étéPAR.xml"));
  const std::string folder = run.path("Données Ünïcode ✓");
  std::filesystem::create_directory(PathFromUtf8(folder));
  const Volume volume = Varied(8, 4, 2);
  WriteTextFile(folder + "\\entrée.f3dt",
                std::string(F3DTBytes(300, volume.W, volume.H, volume.Z, volume.voxels)));
  ParameterList parameters = {{"IN", folder + "\\entrée.f3dt"},
                              {"OUT", folder + "\\sortie.f3dt"},
                              {"OUTPREV", folder + "/aperçu.f2dt"}};
  parameters.insert(parameters.end(), kManualExecute.begin(), kManualExecute.end());
  run.write_parameters(parameters);
  run.start();
  EXPECT_TRUE(run.expect_lines({"Load volume image.", "Segmentation.", "Preview image extraction.", "Segmentation.",
                                Line("40 160"), "Save volume image.", "Operation completed."}));
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(ReadTextFile(folder + "\\sortie.f3dt"), MappedVolumeBytes(volume, {40, 160}));
  EXPECT_EQ(ReadTextFile(folder + "\\aperçu.f2dt"), PlanePreview(volume, 0, {40, 160}));
}

// Reading the change key takes no data access, so a host's exclusive opens of
// the unchanged file never fail because of the worker's polls.
TEST(WorkerWindows, PollingNeverMakesTheHostsExclusiveOpenFail) {
  WorkerRun run;
  run.write_default_setup();
  run.start();
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines(kPass));
  const std::wstring path = WideFromUtf8(run.parameter_path);
  int opens = 0;
  for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until; ++opens) {
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << "open " << opens << " failed: " << GetLastError();
    std::this_thread::sleep_for(1ms);
    CloseHandle(held);
  }
  EXPECT_GT(opens, 100);
  EXPECT_TRUE(run.stays_quiet(300ms));
  EXPECT_TRUE(run.running());
}

// Ended during the volume write, the worker leaves no temporary file, and the
// previous OUT stays as it was.
TEST(WorkerWindows, TerminateProcessDuringTheVolumeWriteLeavesNothing) {
  const Volume volume = Varied(1024, 1024, 64);
  bool ended_while_writing = false;
  for (int attempt = 0; attempt < 3 && !ended_while_writing; ++attempt) {
    WorkerRun run;
    WriteSetup(run, volume, kManualExecute);
    WriteTextFile(run.path("out.f3dt"), "the previous segmented volume");
    run.start();
    ASSERT_TRUE(run.expect_lines(kStartUp, 60s));
    ASSERT_TRUE(run.expect_lines({"Preview image extraction.", "Segmentation.", Line("40 160"), "Save volume image."}));
    run.kill_now();
    ASSERT_TRUE(run.wait_exit());
    if (run.next_line(100ms)) continue;  // finished before it was ended
    ended_while_writing = true;
    std::set<std::string> expected = BaseNames(run);
    expected.insert({"preview.f2dt", "out.f3dt"});
    EXPECT_EQ(Names(run), expected) << "no temporary file left";
    EXPECT_EQ(ReadTextFile(run.path("out.f3dt")), "the previous segmented volume");
  }
  EXPECT_TRUE(ended_while_writing);
}
