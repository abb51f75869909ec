// How each failure to write ends a segmentation pass on Linux: the system's
// reasons, file size limits and termination signals.
#include <signal.h>
#include <sys/resource.h>

#include "app/segmentation_pass_support.h"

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
  // fails part-way, like on a full disk. An older OUT is deleted first.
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
  expected.insert("preview.f2dt");
  EXPECT_EQ(Names(run), expected);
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
