#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/small_disk.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/worker_run.h"

namespace {

namespace fs = std::filesystem;

void MakePhantom(const std::string& path, int seed) {
  const ToolResult made = RunTool("make_phantom", {"--out", path, "--width", "33", "--height", "27", "--depth", "11",
                                                   "--seed", std::to_string(seed)});
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

// Everything the worker prints when a host runs it once with `parameters`.
std::vector<std::string> HostRunLines(WorkerRun& run, const ParameterList& parameters) {
  run.write_parameters(parameters);
  run.start();
  std::vector<std::string> lines;
  while (std::optional<std::string> line = run.next_line()) lines.push_back(*line);
  run.wait_exit();
  return lines;
}

bool FolderIsEmpty(const std::string& folder) { return fs::is_empty(folder); }

struct Case {
  std::vector<std::string> options;
  ParameterList parameters;  // what a host writes for the same run (IN, OUT, OUTPREV, procExecute added)
};

}  // namespace

// volseg-run gives what a host gets from the worker with the equivalent
// parameter file: the same lines, the same segmented volume and preview, for
// every criterion family, scheme and alias.
TEST(VolsegRun, GivesWhatTheHostGetsForEveryCriterion) {
  TempDir dir;
  MakePhantom(dir / "in.f3dt", 3);
  const std::vector<Case> cases = {
      {{"--thresholds", "60,120,190"}, {{"Critere", "Manual"}, {"nbseuil", "3"}, {"MS1", "60"}, {"MS2", "120"},
                                        {"MS3", "190"}}},
      {{"--criterion", "MVI", "--scheme", "classique", "--classes", "4"},
       {{"Critere", "MVI"}, {"type", "classique"}, {"nbclasse", "4"}}},
      {{"--criterion", "otsu", "--scheme", "dichotomy", "--classes", "5"},
       {{"Critere", "MVI"}, {"type", "dichotomie"}, {"nbclasse", "5"}}},
      {{"--criterion", "entropy", "--classes", "3", "--auto"},
       {{"Critere", "Entropie"}, {"nbclasse", "3"}, {"nbclasseauto", "true"}}},
      {{"--criterion=Entropie floue", "--scheme=exhaustive", "--classes=3"},
       {{"Critere", "Entropie floue"}, {"type", "classique"}, {"nbclasse", "3"}}},
      {{"--criterion", "kmeans", "--classes", "4"}, {{"Critere", "KMeans"}, {"nbclasse", "4"}}},
      {{"--criterion", "EM", "--classes", "3", "--auto"},
       {{"Critere", "EM"}, {"nbclasse", "3"}, {"nbclasseauto", "true"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    WorkerRun host;
    ParameterList parameters = {{"IN", dir / "in.f3dt"}, {"OUT", host.path("host.f3dt")},
                                {"OUTPREV", host.path("host.f2dt")}, {"Axe3D", "1"}, {"Plan3D", "13"},
                                {"procExecute", "true"}};
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    const std::vector<std::string> host_lines = HostRunLines(host, parameters);
    ASSERT_EQ(host_lines.back(), "Operation completed.");

    std::vector<std::string> arguments = {dir / "in.f3dt", dir / "out.f3dt", "--preview", dir / "preview.f2dt",
                                          "--axis", "1", "--plane", "13"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    fs::remove(dir / "out.f3dt");
    const ToolResult run = RunTool("volseg-run", arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out_lines(), host_lines);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadTextFile(dir / "out.f3dt"), ReadTextFile(host.path("host.f3dt")));
    EXPECT_EQ(ReadTextFile(dir / "preview.f2dt"), ReadTextFile(host.path("host.f2dt")));
  }
}

// Paths are the caller's: relative ones are taken from the working folder,
// and the job folder is gone afterwards.
TEST(VolsegRun, TakesRelativePathsFromTheCallersFolderAndLeavesNoJobFolder) {
  TempDir dir;
  TempDir jobs;
  fs::create_directory(dir / "scans");
  MakePhantom(dir / "scans/a.f3dt", 1);
  const ToolResult run = RunTool("volseg-run", {"scans/a.f3dt", "seg.f3dt", "--thresholds", "100"},
                                 {.cwd = dir.path.string(), .environment = {"TMPDIR=" + jobs.path.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::optional<ResultFile> segmented = ReadF3DTFile(dir / "seg.f3dt");
  ASSERT_TRUE(segmented.has_value());
  EXPECT_EQ(segmented->W, 33);
  for (unsigned char level : segmented->elements) EXPECT_TRUE(level == 0 || level == 255);
  EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
  // A reader that stops after the first line does not stop the run.
  fs::remove(dir / "seg.f3dt");
  const ToolResult piped =
      RunProgram("/bin/sh", {"-c", ToolPath("volseg-run") + " scans/a.f3dt seg.f3dt --thresholds 100 | head -n 1"},
                 {.cwd = dir.path.string(), .environment = {"TMPDIR=" + jobs.path.string()}});
  EXPECT_EQ(piped.out, "Load volume image.\n");
  for (int i = 0; i < 500 && !FolderIsEmpty(jobs.path.string()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
  EXPECT_EQ(ReadTextFile(dir / "seg.f3dt").size(), 16u + 33 * 27 * 11);
}

// Each way the run can fail: the exit code as the shell sees it, the worker's
// own reason where it gives one, and volseg-run's explanation.
TEST(VolsegRun, ExplainsEveryFailureInOneLineWithItsExitCode) {
  TempDir dir;
  TempDir jobs;
  MakePhantom(dir / "in.f3dt", 2);
  struct Failure {
    std::vector<std::string> arguments;
    int exit_code;
    std::vector<std::string> err_lines;
  };
  const std::string in = dir / "in.f3dt";
  const std::string out = dir / "out.f3dt";
  const std::vector<Failure> failures = {
      {{dir / "missing.f3dt", out, "--thresholds", "9"},
       253,
       {"Cannot load volume image \"" + (dir / "missing.f3dt") + "\": cannot open: No such file or directory.",
        "volseg-run: the input volume could not be loaded (exit code -3)"}},
      {{in, dir / "no/such/folder.f3dt", "--thresholds", "9"},
       252,
       {"Cannot write volume image \"" + (dir / "no/such/folder.f3dt") + "\": No such file or directory.",
        "volseg-run: the segmented volume could not be written (exit code -4)"}},
      {{in, out, "--criterion", "KMeans", "--classes", "200"},
       3,
       {"volseg-run: nothing was written: KMeans refused 200 classes (KMeans needs more occupied grey levels than "
        "classes)"}},
      {{in, out, "--colour", "red"}, 2, {"volseg-run: unknown option --colour (volseg-run --help lists the options)"}},
      {{in, out, "--criterion", "median"},
       2,
       {"volseg-run: --criterion: unknown criterion \"median\" (volseg-run --help lists the options)"}},
      {{in, out, "--classes", "many"},
       2,
       {"volseg-run: --classes needs a whole number from 2 to 2147483647, not \"many\" (volseg-run --help lists the "
        "options)"}},
      {{in, out, "--criterion", "EM", "--classes", "300"},
       2,
       {"volseg-run: EM takes 2 to 255 classes, not 300 (volseg-run --help lists the options)"}},
      {{in, out, "--thresholds", "10,300"},
       2,
       {"volseg-run: --thresholds needs 1 to 7 grey levels 0 to 255 separated by commas, not \"10,300\" (volseg-run "
        "--help lists the options)"}},
      {{in, out, "--criterion", "Manual"},
       2,
       {"volseg-run: --criterion Manual needs --thresholds (volseg-run --help lists the options)"}},
      {{in, out, "--criterion", "MVI", "--thresholds", "5"},
       2,
       {"volseg-run: --thresholds goes with --criterion Manual only (volseg-run --help lists the options)"}},
      {{in}, 2, {"volseg-run: IN.f3dt and OUT.f3dt are needed (volseg-run --help lists the options)"}},
      {{in, out, "--plane"}, 2, {"volseg-run: --plane needs a value (volseg-run --help lists the options)"}},
      {{in, "bad\x01name.f3dt"},
       2,
       {"volseg-run: the path \"bad\\x01name.f3dt\" holds control characters or is not UTF-8"}},
      {{in, "bad\xff.f3dt"}, 2, {"volseg-run: the path \"bad\\xff.f3dt\" holds control characters or is not UTF-8"}},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(::testing::PrintToString(failure.arguments));
    fs::remove(out);
    const ToolResult run = RunTool("volseg-run", failure.arguments, {.cwd = "", .environment = {"TMPDIR=" + jobs.path.string()}});
    EXPECT_EQ(run.exit_code, failure.exit_code);
    EXPECT_EQ(run.err_lines(), failure.err_lines);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
  }
}

TEST(VolsegRun, HelpListsTheCriteriaWithTheirAliases) {
  const ToolResult help = RunTool("volseg-run", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* word : {"Manual", "MVI", "otsu", "variance", "Entropie", "entropy", "fuzzy-entropy", "KMeans",
                           "kmeans", "EM", "classique", "exhaustive", "iterative", "dichotomy", "--auto"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

namespace {

// volseg-run copied into a folder of its own, beside a stand-in for the
// worker: a shell script.
struct StandIn {
  TempDir dir;
  TempDir jobs;
  std::string run = dir / "volseg-run";
  explicit StandIn(const std::string& script) {
    fs::copy_file(ToolPath("volseg-run"), run);
    if (script.empty()) return;
    WriteTextFile(dir / "volseg", "#!/bin/sh\n" + script);
    fs::permissions(dir / "volseg", fs::perms::owner_all);
  }
  ToolOptions options() const { return {.cwd = "", .environment = {"TMPDIR=" + jobs.path.string()}}; }
};

}  // namespace

// The exit codes the real worker gives only to a host that gets its
// parameter file wrong, and a worker that is not there.
TEST(VolsegRun, ExplainsTheParameterFileExitsAndAMissingWorker) {
  const std::vector<std::pair<int, std::string>> exits = {
      {255, "volseg-run: the worker could not read its parameter file (exit code -1)"},
      {254, "volseg-run: the worker found its parameter file malformed (exit code -2)"},
      {7, "volseg-run: the worker ended with exit code 7"},
  };
  for (const auto& [code, line] : exits) {
    StandIn stand_in("exit " + std::to_string(code) + "\n");
    const ToolResult run = RunProgram(stand_in.run, {"in.f3dt", "out.f3dt", "--thresholds", "1"}, stand_in.options());
    EXPECT_EQ(run.exit_code, code);
    EXPECT_EQ(run.err_lines(), std::vector<std::string>{line});
    EXPECT_TRUE(FolderIsEmpty(stand_in.jobs.path.string()));
  }
  StandIn alone("");
  const ToolResult run = RunProgram(alone.run, {"in.f3dt", "out.f3dt", "--thresholds", "1"}, alone.options());
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.err_lines().size(), 1u);
  EXPECT_EQ(run.err_lines()[0].rfind("volseg-run: cannot run the worker " + (alone.dir / "volseg"), 0), 0u)
      << run.err;
  EXPECT_TRUE(FolderIsEmpty(alone.jobs.path.string()));
}

// The worker runs beside its own parameter file, in the caller's folder, and
// the file asks for exactly what the command line says.
TEST(VolsegRun, WritesTheParameterFileBesideTheWorkerAndRunsInTheCallersFolder) {
  StandIn stand_in("cat \"$(dirname \"$0\")/volsegPAR.xml\"; pwd; echo 'last line without newline' | tr -d '\\n'\n");
  TempDir caller;
  ToolOptions options = stand_in.options();
  options.cwd = caller.path.string();
  const ToolResult run = RunProgram(stand_in.run,
                                    {"a&b.f3dt", "out \"1\".f3dt", "--criterion", "fuzzy-entropy", "--scheme",
                                     "iterative", "--classes", "6", "--auto", "--axis", "2", "--plane", "7"},
                                    options);
  EXPECT_EQ(run.exit_code, 3);  // the stand-in never prints "Operation completed."
  const std::vector<std::string> lines = run.out_lines();
  const std::string job = stand_in.jobs.path.string();
  const std::vector<std::string> start = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<Parameters>",
                                          "  <IN Value=\"a&amp;b.f3dt\"/>", "  <OUT Value=\"out &quot;1&quot;.f3dt\"/>"};
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), start);
  EXPECT_EQ(lines[4].rfind("  <OUTPREV Value=\"" + job + "/volseg-run-", 0), 0u) << lines[4];
  const std::vector<std::string> rest = {"  <Critere Value=\"Entropie floue\"/>", "  <type Value=\"iteratif\"/>",
                                         "  <nbclasse Value=\"6\"/>",          "  <nbclasseauto Value=\"true\"/>",
                                         "  <nbseuil Value=\"0\"/>",           "  <Axe3D Value=\"2\"/>",
                                         "  <Plan3D Value=\"7\"/>",            "  <procExecute Value=\"true\"/>",
                                         "</Parameters>",                      fs::canonical(caller.path).string(),
                                         "last line without newline"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), rest);
  EXPECT_TRUE(FolderIsEmpty(job));
}

// SIGTERM to volseg-run (a scheduler cancelling a job) reaches the worker,
// and so do SIGQUIT and SIGUSR1; the job folder is removed once the worker
// has ended.
TEST(VolsegRun, PassesTerminationOnToTheWorkerAndCleansUp) {
  for (const auto& [signal_number, name] :
       std::vector<std::pair<int, std::string>>{{SIGTERM, "TERM"}, {SIGQUIT, "QUIT"}, {SIGUSR1, "USR1"}}) {
    SCOPED_TRACE(name);
    // The sleep holds none of volseg-run's pipes, and is there before the signal can come.
    StandIn stand_in("trap 'kill $!; echo stopped; exit 9' " + name +
                     "\nsleep 30 >/dev/null 2>&1 &\necho started\nwait\n");
    TempDir outputs;
    StartedProgram started = StartProgram(stand_in.run, {"in.f3dt", "out.f3dt", "--thresholds", "1"},
                                          outputs.path.string(), stand_in.options());
    for (int i = 0; i < 500 && ReadTextFile(started.out_path).find("started") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(started.pid, signal_number);
    const ToolResult run = FinishProgram(started);
    EXPECT_EQ(run.out_lines(), (std::vector<std::string>{"started", "stopped"}));
    EXPECT_EQ(run.exit_code, 9);
    EXPECT_TRUE(FolderIsEmpty(stand_in.jobs.path.string()));
  }
}

// Eight runs at once on eight volumes, each in its own job folder: every
// segmented volume is the one a host gets for that volume alone.
TEST(VolsegRun, EightRunsAtOnceEachGiveTheirOwnVolume) {
  TempDir dir;
  TempDir jobs;
  TempDir outputs;
  constexpr int kRuns = 8;
  for (int k = 0; k < kRuns; ++k) MakePhantom(dir / ("scan" + std::to_string(k) + ".f3dt"), 10 + k);
  std::vector<StartedProgram> started;
  for (int k = 0; k < kRuns; ++k) {
    const std::string name = std::to_string(k) + ".f3dt";
    started.push_back(StartProgram(ToolPath("volseg-run"),
                                   {dir / ("scan" + name), dir / ("seg" + name), "--criterion", "MVI", "--scheme",
                                    "classique", "--classes", "4"},
                                   outputs.path.string(), {.cwd = "", .environment = {"TMPDIR=" + jobs.path.string()}}));
  }
  for (int k = 0; k < kRuns; ++k) {
    const ToolResult run = FinishProgram(started[k]);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out_lines().back(), "Operation completed.");
  }
  EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
  for (int k = 0; k < kRuns; ++k) {
    const std::string name = std::to_string(k) + ".f3dt";
    WorkerRun host;
    HostRunLines(host, {{"IN", dir / ("scan" + name)}, {"OUT", host.path("host.f3dt")},
                        {"OUTPREV", host.path("host.f2dt")}, {"Critere", "MVI"}, {"type", "classique"},
                        {"nbclasse", "4"}, {"procExecute", "true"}});
    EXPECT_EQ(ReadTextFile(dir / ("seg" + name)), ReadTextFile(host.path("host.f3dt"))) << name;
  }
}

// OUT is written in the format its ending names: an F3DT run's classes, as
// the class indices 0 ... K-1 (the F3DT holds the worker's grey levels);
// "Operation completed." comes once OUT is complete.
TEST(VolsegRun, WritesOutInTheFormatItsEndingNames) {
  if (!fs::exists(ToolPath("volseg-convert"))) GTEST_SKIP() << "built without ITK: volseg-run writes F3DT only";
  TempDir dir;
  MakePhantom(dir / "in.f3dt", 4);
  const std::vector<std::string> options = {"--criterion", "otsu", "--classes", "3"};
  auto run = [&](const std::string& out) {
    std::vector<std::string> arguments = {dir / "in.f3dt", out};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunTool("volseg-run", arguments);
  };
  const ToolResult reference = run(dir / "seg.f3dt");
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  // Two thresholds: the worker draws the classes 0, 128 and 255.
  const std::optional<ResultFile> levels = ReadF3DTFile(dir / "seg.f3dt");
  ASSERT_TRUE(levels.has_value());
  std::vector<unsigned char> indices;
  for (unsigned char level : levels->elements) indices.push_back(level == 0 ? 0 : (level == 128 ? 1 : 2));
  EXPECT_EQ(std::count(indices.begin(), indices.end(), 2),
            std::count(levels->elements.begin(), levels->elements.end(), 255));
  for (const std::string name : {"seg.nii.gz", "seg.nrrd", "seg.tif", "seg.mha"}) {
    SCOPED_TRACE(name);
    const ToolResult result = run(dir / name);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out_lines(), reference.out_lines());
    EXPECT_EQ(result.err, "");
    const ToolResult back = RunTool("volseg-convert", {dir / name, dir / "back.f3dt"});
    ASSERT_EQ(back.exit_code, 0) << back.err;
    const std::optional<ResultFile> written = ReadF3DTFile(dir / "back.f3dt");
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->elements == indices);
  }
}

// What volseg-run refuses before it starts any work: an OUT whose format no
// tool writes, an IN whose content is of another format than its name says,
// a path that is not strict UTF-8. Exit code 2, one line, no
// job folder, nothing written.
TEST(VolsegRun, RefusesWhatItCannotDoBeforeAnyWork) {
  TempDir dir;
  TempDir jobs;
  MakePhantom(dir / "in.f3dt", 5);
  std::string nifti(352, '\0');
  nifti[0] = 0x5c;
  nifti[1] = 0x01;  // sizeof_hdr 348
  nifti.replace(344, 4, std::string("n+1\0", 4));
  WriteTextFile(dir / "named.f3dt", nifti);
  const std::string in = dir / "in.f3dt";
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{in, dir / "seg.xyz"},
       "volseg-run: " + (dir / "seg.xyz") +
           ": no tool writes this format (known: .f3dt, .nii, .nii.gz, .nrrd, .nhdr, .mha, .mhd, .tif, .tiff)"},
      {{dir / "named.f3dt", dir / "seg.f3dt"},
       "volseg-run: " + (dir / "named.f3dt") + " holds a NIfTI file, not an F3DT volume; volseg-run tells formats "
       "by their endings: give it a name that ends as its format's"},
      {{in, "overlong\xc0\xaf.f3dt"}, "volseg-run: the path \"overlong\\xc0\\xaf.f3dt\" holds control characters or is not UTF-8"},
      {{in, "long\xe0\x80\xaf.f3dt"}, "volseg-run: the path \"long\\xe0\\x80\\xaf.f3dt\" holds control characters or is not UTF-8"},
      {{"surrogate\xed\xa0\x80.f3dt", dir / "seg.f3dt"},
       "volseg-run: the path \"surrogate\\xed\\xa0\\x80.f3dt\" holds control characters or is not UTF-8"},
      {{in, dir / "seg.f3dt", "--preview", "beyond\xf4\x90\x80\x80.f2dt"},
       "volseg-run: the path \"beyond\\xf4\\x90\\x80\\x80.f2dt\" holds control characters or is not UTF-8"},
      {{in, dir / "seg.f3dt", "--auto=yes"}, "volseg-run: --auto takes no value (volseg-run --help lists the options)"},
      // A value is shown on the one line of the message; a unit goes into
      // JSON and the table as it is, so it holds no control character.
      {{in, dir / "seg.f3dt", "--criterion", "M\nVI"},
       "volseg-run: --criterion: unknown criterion \"M\\x0aVI\" (volseg-run --help lists the options)"},
      {{in, dir / "seg.f3dt", "--unit", "H\x01U"},
       "volseg-run: --unit needs a plain word, not \"H\\x01U\" (volseg-run --help lists the options)"},
  };
  for (const auto& [arguments, line] : refusals) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ToolResult run = RunTool("volseg-run", arguments, {.cwd = "", .environment = {"TMPDIR=" + jobs.path.string()}});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err_lines(), std::vector<std::string>{line});
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
    EXPECT_FALSE(fs::exists(dir / "seg.f3dt"));
  }
  // Text that merely looks like a valid UTF-8 name passes.
  const ToolResult accepted = RunTool("volseg-run", {in, dir / "s\xc3\xa9g \xe2\x9c\x93.f3dt", "--thresholds", "9"});
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
}

// A pass that runs out of memory ends without the volume written, and the
// worker would go on watching for ever: volseg-run stops it and ends with its
// own code and the worker's reason, within seconds.
TEST(VolsegRun, AWorkerPassOutOfMemoryEndsTheRun) {
  StandIn stand_in(
      "echo 'Load volume image.'; echo 'Segmentation.'; echo 'Preview image extraction.'; echo 'Segmentation.'\n"
      "echo 'Cannot segment: not enough memory.' >&2\nexec sleep 60\n");
  const auto start = std::chrono::steady_clock::now();
  const ToolResult run = RunProgram(stand_in.run, {"in.f3dt", "out.f3dt", "--thresholds", "1"}, stand_in.options());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.out_lines(), (std::vector<std::string>{"Load volume image.", "Segmentation.",
                                                       "Preview image extraction.", "Segmentation."}));
  EXPECT_EQ(run.err_lines(),
            (std::vector<std::string>{"Cannot segment: not enough memory.",
                                      "volseg-run: nothing was written: the worker ran out of memory in its pass and "
                                      "was stopped"}));
  EXPECT_TRUE(FolderIsEmpty(stand_in.jobs.path.string()));
}

// Only regular files are read and written: a FIFO as IN is refused at once
// (never opened); an OUT that is a FIFO, a device or a link to /dev/full is
// refused and left as it was. Every run ends within seconds, with its exit
// code, and leaves no job folder.
TEST(VolsegRun, RefusesSpecialFilesAndLeavesThemAsTheyWere) {
  TempDir dir;
  TempDir jobs;
  MakePhantom(dir / "in.f3dt", 6);
  const ToolOptions options{.cwd = "", .environment = {"TMPDIR=" + jobs.path.string()}};
  auto run = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> timed = {"20", ToolPath("volseg-run")};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    return RunProgram("/usr/bin/timeout", timed, options);
  };
  const bool formats = fs::exists(ToolPath("volseg-convert"));
  std::vector<std::string> ins = {"fifo.f3dt"};
  if (formats) ins.push_back("fifo.nii");
  for (const std::string& name : ins) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(MakeSpecialFile(SpecialKind::Fifo, dir / name));
    const ToolResult result = run({dir / name, dir / "out.f3dt", "--thresholds", "100"});
    EXPECT_EQ(result.exit_code, 253);
    EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
    EXPECT_TRUE(IsSpecialFile(SpecialKind::Fifo, dir / name));
    EXPECT_FALSE(fs::exists(dir / "out.f3dt"));
    EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
    fs::remove(dir / name);
  }
  const std::vector<SpecialCase> targets = {{"a FIFO", SpecialKind::Fifo},
                                            {"a character device", SpecialKind::NullDevice},
                                            {"a link to /dev/full", SpecialKind::LinkToDevFull}};
  std::vector<std::string> outs = {"o.f3dt"};
  if (formats) outs.insert(outs.end(), {"o.nii", "o.nrrd"});
  for (const auto& [label, kind] : targets) {
    for (const std::string& name : outs) {
      SCOPED_TRACE(std::string(label) + " as " + name);
      if (!MakeSpecialFile(kind, dir / name)) break;
      const ToolResult result = run({dir / "in.f3dt", dir / name, "--thresholds", "100"});
      EXPECT_EQ(result.exit_code, 252);
      EXPECT_NE(result.err.find("not a regular file"), std::string::npos) << result.err;
      EXPECT_TRUE(IsSpecialFile(kind, dir / name));
      EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
      fs::remove(dir / name);
    }
  }
  EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"in.f3dt"});
}

// A full disk under OUT: exit code 252 with the system's reason, and the
// previous OUT byte for byte, for the worker's F3DT and the formats
// volseg-run writes itself.
TEST(VolsegRun, AFullDiskUnderOutKeepsThePreviousOut) {
  TempDir dir;
  TempDir jobs;
  SmallDisk disk(dir / "disk", 128);
  if (!disk.mounted) GTEST_SKIP() << disk.why_not;
  MakePhantom(dir / "in.f3dt", 7);
  std::vector<std::string> outs = {"seg.f3dt"};
  if (fs::exists(ToolPath("volseg-convert"))) outs.insert(outs.end(), {"seg.nii", "seg.nii.gz", "seg.nrrd", "seg.mhd"});
  for (const std::string& name : outs) {
    SCOPED_TRACE(name);
    for (const std::string& file : NamesIn(disk.path)) fs::remove(disk.path + "/" + file);
    const std::string out = disk.path + "/" + name;
    WriteTextFile(out, "the previous OUT");
    ASSERT_TRUE(disk.FillLeaving("filler", 0));
    const ToolResult run =
        RunTool("volseg-run", {dir / "in.f3dt", out, "--thresholds", "100"},
                {.cwd = "", .environment = {"TMPDIR=" + jobs.path.string()}});
    EXPECT_EQ(run.exit_code, 252);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(ReadTextFile(out), "the previous OUT");
    fs::remove(disk.path + "/filler");
    EXPECT_EQ(NamesIn(disk.path), std::vector<std::string>{name});
    EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
  }
}

// A --preview that cannot be written (a missing folder, a folder, the input
// itself or the data file of its header, a read-only file system) is no
// success: OUT is written, the worker's line says why, and the run ends with
// exit code 5; in memory and read in pieces alike, also when IN is in
// another format than F3DT (the worker then reads a converted copy).
TEST(VolsegRun, APreviewThatCannotBeWrittenEndsWithItsOwnExitCode) {
  TempDir dir;
  TempDir jobs;
  MakePhantom(dir / "in.f3dt", 8);
  fs::create_directory(dir / "folder");
  SmallDisk read_only(dir / "read_only", 64);
  const std::string in = dir / "in.f3dt";
  std::vector<std::pair<std::string, std::string>> cases = {  // IN, --preview
      {in, dir / "missing/p.f2dt"}, {in, dir / "folder"}, {in, in}};
  if (read_only.mounted && ::mount(nullptr, read_only.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0)
    cases.emplace_back(in, read_only.path + "/p.f2dt");
  else
    std::cout << "[ SKIPPED  ] case left out: no read-only file system can be mounted here\n";
  const bool formats = fs::exists(ToolPath("volseg-convert"));
  std::vector<std::string> inputs = {in};
  if (formats) {
    for (const char* name : {"in.nii", "in.mhd"})
      ASSERT_EQ(RunTool("volseg-convert", {in, dir / name}).exit_code, 0);
    cases.insert(cases.end(), {{dir / "in.nii", dir / "in.nii"}, {dir / "in.mhd", dir / "in.mhd"},
                               {dir / "in.mhd", dir / "in.raw"}});
    inputs.insert(inputs.end(), {dir / "in.nii", dir / "in.mhd", dir / "in.raw"});
  }
  std::vector<std::string> originals;
  for (const std::string& input : inputs) originals.push_back(ReadTextFile(input));
  for (const std::vector<std::string>& streamed : std::vector<std::vector<std::string>>{{}, {"--stream"}}) {
    if (!streamed.empty() && !formats) continue;
    for (const auto& [input, preview] : cases) {
      SCOPED_TRACE(input + " " + preview + " " + ::testing::PrintToString(streamed));
      fs::remove(dir / "seg.f3dt");
      std::vector<std::string> arguments = {input, dir / "seg.f3dt", "--thresholds", "100", "--preview", preview};
      arguments.insert(arguments.end(), streamed.begin(), streamed.end());
      const ToolResult run = RunTool("volseg-run", arguments, {.cwd = "", .environment = {"TMPDIR=" + jobs.path.string()}});
      EXPECT_EQ(run.exit_code, 5);
      ASSERT_EQ(run.err_lines().size(), 1u) << run.err;
      EXPECT_EQ(run.err_lines()[0].rfind("Cannot write preview image \"" + preview + "\": ", 0), 0u) << run.err;
      EXPECT_EQ(run.out_lines().back(), "Operation completed.");
      EXPECT_EQ(ReadTextFile(dir / "seg.f3dt").size(), 16u + 33 * 27 * 11);
      for (std::size_t k = 0; k < inputs.size(); ++k) EXPECT_EQ(ReadTextFile(inputs[k]), originals[k]) << inputs[k];
      EXPECT_TRUE(FolderIsEmpty(jobs.path.string()));
    }
  }
  const ToolResult help = RunTool("volseg-run", {"--help"});
  EXPECT_NE(help.out.find("5 when OUT was written but the --preview FILE could not be"), std::string::npos);
}

// The job folder of a volseg-run that was killed (SIGKILL cannot be handled)
// is removed by the next run, as is one whose owner is gone, once they have
// not changed for a minute; a job folder whose owner still holds its lock, a
// younger one, and anything else in the folder, stay.
TEST(VolsegRun, TheNextRunSweepsTheJobFoldersOfRunsThatAreGone) {
  StandIn stand_in("echo started\nexec sleep 30\n");
  TempDir outputs;
  const std::string jobs = stand_in.jobs.path.string();
  StartedProgram killed = StartProgram(stand_in.run, {"in.f3dt", "out.f3dt", "--thresholds", "1"},
                                       outputs.path.string(), stand_in.options());
  for (int i = 0; i < 500 && ReadTextFile(killed.out_path).find("started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(killed.pid, SIGKILL);
  FinishProgram(killed);
  ASSERT_EQ(NamesIn(jobs).size(), 1u);  // what the killed run left
  fs::create_directory(jobs + "/volseg-run-ownerX");  // a folder of no run's
  fs::create_directory(jobs + "/volseg-run-heldXX");  // of a run under way
  const int held = ::open((jobs + "/volseg-run-heldXX").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  fs::create_directory(jobs + "/volseg-run-other");   // not a job folder's name
  WriteTextFile(jobs + "/volseg-run-plainX", "a file");
  for (const std::string& name : NamesIn(jobs))
    fs::last_write_time(jobs + "/" + name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  fs::create_directory(jobs + "/volseg-run-youngX");  // of a run that may take no lock
  StandIn next("echo done\n");
  const ToolResult run =
      RunProgram(next.run, {"in.f3dt", "out.f3dt", "--thresholds", "1"}, {.cwd = "", .environment = {"TMPDIR=" + jobs}});
  EXPECT_EQ(run.out_lines(), std::vector<std::string>{"done"});
  EXPECT_EQ(NamesIn(jobs), (std::vector<std::string>{"volseg-run-heldXX", "volseg-run-other", "volseg-run-plainX",
                                                      "volseg-run-youngX"}));
  ::close(held);
}

// A TMPDIR that no parameter file could hold (a control character, bytes
// that are not UTF-8) is passed over for /tmp: the run works. It runs in a
// mount namespace of its own with a /tmp of its own, so that its sweep sees
// no other program's job folders.
TEST(VolsegRun, ATmpdirThatIsNoPathFallsBackToTmp) {
  TempDir dir;
  MakePhantom(dir / "in.f3dt", 9);
  if (::geteuid() != 0 || RunProgram("/usr/bin/unshare", {"-m", "/bin/true"}).exit_code != 0 || !fs::is_directory("/mnt"))
    GTEST_SKIP() << "a mount namespace of its own needs root, unshare and /mnt";
  // A tool built under /tmp is run through /mnt, where the namespace keeps
  // the covered /tmp reachable (its worker lies beside it there too).
  std::string tool = ToolPath("volseg-run");
  if (tool.rfind("/tmp/", 0) == 0) tool = "/mnt/" + tool.substr(5);
  for (const std::string& temp : {dir / "bad\x01temp", dir / "bad\xfftemp"}) {
    SCOPED_TRACE(::testing::PrintToString(temp));
    fs::create_directory(temp);
    fs::remove(dir / "seg.f3dt");
    // The test's folder is under /tmp too: the run works in it as its
    // working folder, which stays reachable once /tmp is covered.
    const std::string script =
        "cd \"$1\" && mount --rbind /tmp /mnt && mount -t tmpfs tmpfs /tmp && \"$0\" in.f3dt seg.f3dt --thresholds 100 "
        "&& ls -A /tmp";
    const ToolResult run = RunProgram("/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, tool, dir.path.string()},
                                      {.cwd = "", .environment = {"TMPDIR=" + temp}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_FALSE(run.out_lines().empty()) << run.err;
    EXPECT_EQ(run.out_lines().back(), "Operation completed.");  // and /tmp empty again
    EXPECT_EQ(ReadTextFile(dir / "seg.f3dt").size(), 16u + 33 * 27 * 11);
    EXPECT_TRUE(FolderIsEmpty(temp));
  }
}
