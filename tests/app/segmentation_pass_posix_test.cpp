// How each failure to write ends a segmentation pass on Linux: the system's
// reasons, special files and links, file size limits and signals.
#include <signal.h>
#include <sys/resource.h>

#include <optional>

#include "app/segmentation_pass_support.h"
#include "support/special_files.h"

TEST(SegmentationPass, PreviewThatCannotBeWrittenIsReportedAndThePassGoesOn) {
  struct Case {
    const char* name;
    std::string preview;  // relative to the run's folder
    std::string reason;
    std::string shown = preview;  // how the error line names it
  };
  const Case cases[] = {
      {"folder that does not exist", "missing/preview.f2dt", "No such file or directory"},
      {"parent that is a regular file", "in.f3dt/preview.f2dt", "Not a directory"},
      {"a folder in its place", "taken", "Is a directory"},
      {"folder named with a line break and a tab", "miss\ning\t/preview.f2dt", "No such file or directory",
       "miss\\x0aing\\x09/preview.f2dt"},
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
      const std::string error = "Cannot write preview image \"" + run.path(c.shown) + "\": " + c.reason + ".\n";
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
std::string ExecutableOf(WorkerRun& run) { return run.executable; }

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
  EXPECT_TRUE(ReadTextFile(run.executable) == ReadTextFile(VOLSEG_WORKER)) << "the worker's executable changed";
}

}  // namespace

TEST(SegmentationPass, PreviewThatIsNotOursToReplaceIsRefusedAndLeftUntouched) {
  std::vector<ForeignTarget> targets =
      WithOtherNames(SpecialTargets(), ParameterFileOf, "the parameter file", "it is the parameter file");
  targets = WithOtherNames(targets, VolumeOf, "the input volume", "it is the input volume");
  targets = WithOtherNames(targets, ExecutableOf, "the worker's executable", "it is the worker's executable");
  for (const ForeignTarget& target : targets) ExpectRefusal(target, "OUTPREV", false);
}

TEST(SegmentationPass, VolumeTargetThatIsNotOursToReplaceEndsWithMinusFourAndIsLeftUntouched) {
  std::vector<ForeignTarget> targets =
      WithOtherNames(SpecialTargets(), ParameterFileOf, "the parameter file", "it is the parameter file");
  targets = WithOtherNames(targets, ExecutableOf, "the worker's executable", "it is the worker's executable");
  for (const ForeignTarget& target : targets) ExpectRefusal(target, "OUT", true);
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
