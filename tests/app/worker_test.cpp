// The worker as the host application sees it: exit codes, progress lines and
// when a pass runs.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/special_files.h"
#include "support/worker_run.h"

namespace {

const std::vector<std::string> kStartUp = {"Load volume image.", "Segmentation."};
const std::vector<std::string> kPass = {"Preview image extraction.", "Segmentation."};

void SetModificationTime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Starts a worker on the default setup and reads the start-up and first pass.
void StartWatching(WorkerRun& run) {
  run.write_default_setup();
  run.start();
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines(kPass));
}

}  // namespace

TEST(Worker, MissingOrUnreadableParameterFileExitsMinusOneSilently) {
  {
    WorkerRun run;
    run.start();
    EXPECT_EQ(run.wait_exit(), -1);
    EXPECT_FALSE(run.next_line(1s));
    EXPECT_EQ(run.pending_output(), "");
    EXPECT_EQ(run.stderr_text(), "");
  }
  {
    // Exists but cannot be opened: a socket in its place.
    WorkerRun run;
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(run.parameter_path.size(), sizeof address.sun_path);
    std::copy(run.parameter_path.begin(), run.parameter_path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    run.start();
    EXPECT_EQ(run.wait_exit(), -1);
    EXPECT_FALSE(run.next_line(1s));
    EXPECT_EQ(run.stderr_text(), "");
    ::close(listener);
  }
  {
    // A folder of that name.
    WorkerRun run;
    std::filesystem::create_directory(run.parameter_path);
    run.start();
    EXPECT_EQ(run.wait_exit(), -1);
    EXPECT_FALSE(run.next_line(1s));
    EXPECT_EQ(run.stderr_text(), "");
  }
}

TEST(Worker, MalformedParameterFileExitsMinusTwoSilently) {
  const std::pair<const char*, std::string> cases[] = {
      {"unclosed tag", "<Parameters><IN Value=\"x\"></Parameters>"},
      {"two root elements", "<A><IN Value=\"x\"/></A><B/>"},
      {"undefined entity", "<A><IN Value=\"&nothing;\"/></A>"},
      {"empty file", ""},
      {"external entity", "<!DOCTYPE A [<!ENTITY x SYSTEM \"/etc/hostname\">]><A>&x;</A>"},
      {"entity of an unread external DTD", "<!DOCTYPE A SYSTEM \"missing.dtd\"><A>&x;</A>"},
      {"text only", "IN=x"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    WorkerRun run;
    run.write_default_setup();
    run.write_parameter_text(text);
    run.start();
    EXPECT_EQ(run.wait_exit(), -2);
    EXPECT_FALSE(run.next_line(1s));
    EXPECT_EQ(run.pending_output(), "");
    EXPECT_EQ(run.stderr_text(), "");
  }
}

TEST(Worker, VolumeThatCannotBeLoadedExitsMinusThreeWithOneErrorLine) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file at all
    bool empty_in = false;
    bool folder = false;
  };
  const Case cases[] = {
      {"missing file", std::nullopt},
      {"empty IN", std::nullopt, true},
      {"a folder", std::nullopt, false, true},
      {"short header", std::string("\x2C\x01\0\0\x01\0", 6)},
      {"wrong type code", F3DTBytes(301, 1, 1, 1, {0, 0, 0, 0})},
      {"negative extents", F3DTBytes(300, 2, -2, 1, {0, 0, 0, 0})},
      {"fewer voxels than the header says", F3DTBytes(300, 2, 2, 2, {1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRun run;
    std::string volume = run.path("volume.f3dt");
    if (c.bytes) WriteTextFile(volume, *c.bytes);
    if (c.folder) std::filesystem::create_directory(volume);
    run.write_parameters({{"IN", c.empty_in ? "" : volume}});
    run.start();
    EXPECT_EQ(run.wait_exit(), -3);
    EXPECT_EQ(run.next_line(), "Load volume image.");
    EXPECT_FALSE(run.next_line(1s));
    std::string error = run.stderr_text();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    if (!c.empty_in) {
      EXPECT_NE(error.find(volume), std::string::npos) << error;
    }
  }
}

TEST(Worker, StartUpLinesThenOneFirstPassThatIsNotRepeated) {
  WorkerRun run;
  StartWatching(run);
  EXPECT_TRUE(run.stays_quiet(900ms));
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.stderr_text(), "");
}

// A header with an extent of 0 is complete without a single voxel byte; the
// largest ones would make every pass allocate and write huge previews.
TEST(Worker, VolumeWithoutVoxelsIsRefusedAtLoad) {
  const std::int32_t extents[][3] = {
      {5, 4, 0}, {0, 4, 3}, {5, 0, 3}, {0, 0, 0}, {2147483647, 2147483647, 0}, {40000, 40000, 0},
  };
  for (const auto& [W, H, Z] : extents) {
    SCOPED_TRACE(std::to_string(W) + " x " + std::to_string(H) + " x " + std::to_string(Z));
    WorkerRun run;
    const std::string volume = run.path("empty.f3dt");
    WriteTextFile(volume, F3DTBytes(300, W, H, Z, {}));
    run.write_parameters({{"IN", volume}, {"OUTPREV", run.path("preview.f2dt")}, {"Critere", "Manual"}});
    run.start();
    EXPECT_EQ(run.wait_exit(), -3);
    EXPECT_EQ(run.next_line(), "Load volume image.");
    EXPECT_FALSE(run.next_line(200ms));
    const std::string error = run.stderr_text();
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_NE(error.find("\"" + volume + "\""), std::string::npos) << error;
    EXPECT_NE(error.find("holds no voxels"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(run.path("preview.f2dt")));
  }
}

TEST(Worker, ParameterFileIsNamedAfterTheExecutable) {
  {
    WorkerRun run("Morvelt.exe");
    EXPECT_EQ(run.parameter_path, run.path("MorveltPAR.xml"));
    // The file of another stem is not read.
    WriteTextFile(run.path("volsegPAR.xml"), ParameterXml({{"IN", run.path("in.f3dt")}}));
    run.start();
    EXPECT_EQ(run.wait_exit(), -1);
  }
  {
    WorkerRun run("Morvelt.exe");
    run.write_default_setup();
    run.start();
    EXPECT_TRUE(run.expect_lines(kStartUp));
  }
}

TEST(Worker, InvocationWithoutFolderUsesTheRunningExecutablesFolder) {
  {
    WorkerRun run;
    run.write_default_setup();
    run.start("volseg", "/");
    EXPECT_TRUE(run.expect_lines(kStartUp));
  }
  {
    WorkerRun run;
    run.write_default_setup();
    run.start("./volseg", run.dir.path.string());
    EXPECT_TRUE(run.expect_lines(kStartUp));
  }
}

TEST(Worker, FirstPassRunsWhileTheHostHoldsTheFileOpen) {
  WorkerRun run;
  run.write_default_setup();
  HeldFile held(run.parameter_path, std::nullopt);
  run.start();
  EXPECT_TRUE(run.expect_lines(kStartUp));
  EXPECT_TRUE(run.expect_lines(kPass));
}

TEST(Worker, RewriteHeldOpenRunsAPassOnlyOnceTheWriterCloses) {
  WorkerRun run;
  StartWatching(run);
  HeldFile held(run.parameter_path, ParameterXml({{"IN", run.path("in.f3dt")}, {"Critere", "none"}}));
  EXPECT_TRUE(run.stays_quiet(900ms));
  held.release();
  EXPECT_TRUE(run.expect_lines(kPass, 5s));
  EXPECT_TRUE(run.stays_quiet(700ms));
}

TEST(Worker, EveryDifferenceOfTheModificationTimeRunsOnePass) {
  WorkerRun run;
  run.write_default_setup();
  // 2023-11-14 22:13:20 UTC plus a few milliseconds.
  const std::int64_t base = 1700000000;
  SetModificationTime(run.parameter_path, base, 3000000);
  run.start();
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines(kPass));
  // Same content each time: only the time changes.
  const std::pair<const char*, std::pair<std::int64_t, long>> later[] = {
      {"exactly one hour later", {base + 3600, 3000000}},
      {"minute 1, second 12, millisecond 3", {base - base % 3600 + 72, 3000000}},
      {"minute 11, second 2, millisecond 3", {base - base % 3600 + 662, 3000000}},
      {"one nanosecond later", {base - base % 3600 + 662, 3000001}},
  };
  for (const auto& [name, when] : later) {
    SCOPED_TRACE(name);
    SetModificationTime(run.parameter_path, when.first, when.second);
    EXPECT_TRUE(run.expect_lines(kPass, 5s));
    EXPECT_TRUE(run.stays_quiet(450ms));
  }
  // Setting the same time again is no change.
  SetModificationTime(run.parameter_path, base - base % 3600 + 662, 3000001);
  EXPECT_TRUE(run.stays_quiet(600ms));
}

TEST(Worker, IdenticalRewriteWithALaterTimeRunsAPass) {
  WorkerRun run;
  StartWatching(run);
  std::string content = ReadTextFile(run.parameter_path);
  run.write_parameter_text(content);
  struct stat info {};
  ASSERT_EQ(::stat(run.parameter_path.c_str(), &info), 0);
  SetModificationTime(run.parameter_path, info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec);
  EXPECT_TRUE(run.expect_lines(kPass, 5s));
}

TEST(Worker, ChangingTheVolumeNameHasNoEffect) {
  WorkerRun run;
  StartWatching(run);
  std::filesystem::remove(run.path("in.f3dt"));
  run.write_parameters({{"IN", run.path("elsewhere.f3dt")}});
  EXPECT_TRUE(run.expect_lines(kPass, 5s));
  EXPECT_TRUE(run.stays_quiet(400ms));
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.stderr_text(), "");
}

TEST(Worker, DeletedOrMalformedParameterFileWhileWatchingKeepsTheWorkerAlive) {
  WorkerRun run;
  StartWatching(run);
  std::filesystem::remove(run.parameter_path);
  EXPECT_TRUE(run.stays_quiet(600ms));
  run.write_parameter_text("<broken");
  EXPECT_TRUE(run.expect_lines(kPass, 5s));
  EXPECT_TRUE(run.stays_quiet(400ms));
  EXPECT_TRUE(run.running());
}

TEST(Worker, HostOpeningTheFileDuringTheExclusiveTestNeverStopsTheWorker) {
  WorkerRun run;
  StartWatching(run);
  // Open and close the file over and over while the worker keeps testing it
  // (its key differs each time), so some opens fall inside its test.
  auto until = std::chrono::steady_clock::now() + 1500ms;
  int rewrites = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (rewrites++ % 50 == 0) run.write_default_setup();
    HeldFile held(run.parameter_path, std::nullopt);
    held.release();
  }
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.wait_exit(300ms), std::nullopt);
  EXPECT_EQ(run.stderr_text(), "");
}

TEST(Worker, ParameterFileThatIsNotARegularFileExitsMinusOneWithoutReadingIt) {
  for (const SpecialCase& c : SpecialCases()) {
    SCOPED_TRACE(c.name);
    WorkerRun run;
    run.write_default_setup();
    std::filesystem::remove(run.parameter_path);
    if (!MakeSpecialFile(c.kind, run.parameter_path)) continue;
    run.start();
    EXPECT_EQ(run.wait_exit(), -1);
    EXPECT_FALSE(run.next_line(200ms));
    EXPECT_EQ(run.pending_output(), "");
    EXPECT_EQ(run.stderr_text(), "");
    EXPECT_TRUE(IsSpecialFile(c.kind, run.parameter_path));
  }
}

TEST(Worker, VolumeThatIsNotARegularFileExitsMinusThree) {
  for (const SpecialCase& c : SpecialCases()) {
    SCOPED_TRACE(c.name);
    WorkerRun run;
    const std::string volume = run.path("volume.f3dt");
    if (!MakeSpecialFile(c.kind, volume)) continue;
    run.write_parameters({{"IN", volume}});
    run.start();
    EXPECT_EQ(run.wait_exit(), -3);
    EXPECT_EQ(run.next_line(), "Load volume image.");
    EXPECT_EQ(run.stderr_text(), "Cannot load volume image \"" + volume + "\": not a regular file.\n");
    EXPECT_TRUE(IsSpecialFile(c.kind, volume));
  }
}

TEST(Worker, SpecialFileInPlaceOfTheParameterFileRunsNoPassUntilARegularFileIsBack) {
  WorkerRun run;
  StartWatching(run);
  const std::string saved = ReadTextFile(run.parameter_path);
  for (const SpecialCase& c : SpecialCases()) {
    SCOPED_TRACE(c.name);
    const std::string special = run.path("special");
    if (!MakeSpecialFile(c.kind, special)) continue;
    std::filesystem::rename(special, run.parameter_path);
    EXPECT_TRUE(run.stays_quiet(700ms));
    EXPECT_TRUE(run.running());
    // A regular file again: one pass, as for any rewrite.
    const std::string next = run.path("next.xml");
    WriteTextFile(next, saved);
    std::filesystem::rename(next, run.parameter_path);
    EXPECT_TRUE(run.expect_lines(kPass, 5s));
    EXPECT_TRUE(run.stays_quiet(500ms));
  }
  EXPECT_EQ(run.stderr_text(), "");
}

TEST(Worker, HostThatHoldsTheFileOpenIsSeenByAWorkerThatDoesNotOwnIt) {
  // The worker runs as "nobody" on a parameter file owned by root: it may not
  // take a write lease, so it must see the host's open by other means.
  WorkerRun run;
  run.write_default_setup();
  std::string why;
  if (!run.start_as_nobody(why)) GTEST_SKIP() << why;
  ASSERT_TRUE(run.expect_lines(kStartUp));
  ASSERT_TRUE(run.expect_lines(kPass));
  const std::string content = ParameterXml({{"IN", run.path("in.f3dt")}, {"Critere", "none"}});
  for (int rewrite = 0; rewrite < 3; ++rewrite) {
    SCOPED_TRACE(rewrite);
    HeldFile held(run.parameter_path, content.substr(0, content.size() / 2));
    EXPECT_TRUE(run.stays_quiet(600ms)) << "a pass ran on the half-written file";
    ASSERT_EQ(::write(held.fd, content.data() + content.size() / 2, content.size() - content.size() / 2),
              static_cast<ssize_t>(content.size() - content.size() / 2));
    EXPECT_TRUE(run.stays_quiet(600ms)) << "a pass ran while the host still held the file";
    held.release();
    EXPECT_TRUE(run.expect_lines(kPass, 5s));
    EXPECT_TRUE(run.stays_quiet(500ms));
  }
  EXPECT_TRUE(run.running());
  EXPECT_EQ(run.stderr_text(), "");
}
