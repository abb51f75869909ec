// The worker as the host application sees it: exit codes, progress lines and
// when a pass runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/worker_watching.h"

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
    const char* file = "volume.f3dt";   // IN, in the run's folder
    const char* shown = "volume.f3dt";  // how the error line names it
  };
  const Case cases[] = {
      {"missing file", std::nullopt},
      {"missing file named with a line break", std::nullopt, false, false, "volume\n.f3dt", "volume\\x0a.f3dt"},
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
    std::string volume = run.path(c.file);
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
      EXPECT_NE(error.find(run.path(c.shown)), std::string::npos) << error;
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
  // A document that is not well-formed runs no pass; the next good one does.
  run.write_parameter_text("<broken");
  EXPECT_TRUE(run.stays_quiet(600ms));
  run.write_default_setup();
  EXPECT_TRUE(run.expect_lines(kPass, 5s));
  EXPECT_TRUE(run.stays_quiet(400ms));
  EXPECT_TRUE(run.running());
}
