// The watch loop's decision at each poll, with the window between its read
// of the change key and its test of the writers made wide by the watched
// file's test hook; what a poll does with a document that is not
// well-formed and with a read that fails; and what the first pass reads when
// the host rewrote the file during start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/worker.h"
#include "support/worker_run.h"

// A parameter file in a folder of its own, and the watch of it.
class WatchLoop : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string path = dir / "volsegPAR.xml";
  WatchState state;

  // Writes `content`, starts the watch and runs its first pass.
  void StartWith(const std::string& content) {
    WriteTextFile(path, content);
    std::string warning;
    ASSERT_EQ(StartWatch(path, state, warning), std::nullopt);
    ASSERT_TRUE(PassIsDue(state)) << "the first pass";
    ASSERT_FALSE(PassIsDue(state));
  }
};

TEST_F(WatchLoop, RewriteThatEndsBetweenTheKeyAndTheOpenTestRunsOnePass) {
  StartWith("<P/>");
  const std::string content = "<P><Critere Value=\"Manual\"/></P>";
  for (int rewrite = 0; rewrite < 5; ++rewrite) {
    SCOPED_TRACE(rewrite);
    // The host is half-way through its write when the worker reads the key,
    // and has finished and closed the file by the exclusive-open test.
    HeldFile held(path, content.substr(0, 10 + rewrite));
    state.file.after_key_read = [&] {
      held.append(content.substr(10 + rewrite));
      held.release();
    };
    EXPECT_TRUE(PassIsDue(state));
    EXPECT_EQ(ReadTextParameter(state.document, "Critere"), "Manual") << "the pass reads what the test saw";
    state.file.after_key_read = nullptr;
    EXPECT_FALSE(PassIsDue(state)) << "a second pass for the same rewrite";
  }
}

TEST_F(WatchLoop, RewriteThatStartsBetweenTheKeyAndTheOpenTestIsNotLost) {
  StartWith("<P/>");
  WriteTextFile(path, "<P><A/></P>");
  // The host opens the file again right after the key was read: no pass now,
  // and one once it has closed it.
  std::optional<HeldFile> held;
  state.file.after_key_read = [&] { held.emplace(path, "<P><A/><B/></P>"); };
  EXPECT_FALSE(PassIsDue(state));
  state.file.after_key_read = nullptr;
  EXPECT_FALSE(PassIsDue(state));
  held.reset();
  EXPECT_TRUE(PassIsDue(state));
  EXPECT_EQ(GetTag(state.document, "B").size(), 1u) << "the pass runs on the host's last content";
  EXPECT_FALSE(PassIsDue(state));
}

TEST_F(WatchLoop, DocumentThatIsNotWellFormedRunsNoPassAndItsKeyIsKept) {
  StartWith("<P><Critere Value=\"MVI\"/></P>");
  // A host that writes its file in two goes, closing it in between.
  WriteTextFile(path, "<P><Critere Value=\"Man");
  EXPECT_FALSE(PassIsDue(state)) << "a pass on a document that is not well-formed";
  EXPECT_FALSE(PassIsDue(state)) << "the same document again";
  EXPECT_EQ(ReadTextParameter(state.document, "Critere"), "MVI");
  WriteTextFile(path, "<P><Critere Value=\"Manual\"/></P>");
  EXPECT_TRUE(PassIsDue(state));
  EXPECT_EQ(ReadTextParameter(state.document, "Critere"), "Manual");
  EXPECT_FALSE(PassIsDue(state));
}

TEST_F(WatchLoop, OpenThatFailsRecordsNothingAndTheNextPollTriesAgain) {
  StartWith("<P/>");
  WriteTextFile(path, "<P><A/></P>");
  // The file is away at the moment of the open, and back (the same file, the
  // same key) by the next poll.
  const std::string away = dir / "away.xml";
  state.file.after_key_read = [&] { std::filesystem::rename(path, away); };
  EXPECT_FALSE(PassIsDue(state));
  state.file.after_key_read = nullptr;
  std::filesystem::rename(away, path);
  EXPECT_TRUE(PassIsDue(state)) << "the key of a read that failed was recorded";
  EXPECT_EQ(GetTag(state.document, "A").size(), 1u);
  EXPECT_FALSE(PassIsDue(state));
}

TEST_F(WatchLoop, RewriteDuringStartUpIsWhatTheFirstPassRuns) {
  const std::string written = "<P><Critere Value=\"Manual\"/></P>";
  for (const bool still_open : {false, true}) {
    SCOPED_TRACE(still_open ? "the host still writes at the first pass" : "the host has closed the file");
    WatchState watch;
    WriteTextFile(path, "<P><Critere Value=\"MVI\"/></P>");
    std::string warning;
    ASSERT_EQ(StartWatch(path, watch, warning), std::nullopt);
    // The host rewrites the file while the volume loads.
    std::optional<HeldFile> held;
    if (still_open) {
      held.emplace(path, written);
    } else {
      WriteTextFile(path, written);
    }
    ASSERT_TRUE(PassIsDue(watch)) << "the first pass";
    EXPECT_EQ(ReadTextParameter(watch.document, "Critere"), still_open ? "MVI" : "Manual");
    EXPECT_FALSE(PassIsDue(watch));
    held.reset();
    EXPECT_EQ(PassIsDue(watch), still_open) << "a pass for the rewrite once it is closed, and only then";
    EXPECT_EQ(ReadTextParameter(watch.document, "Critere"), "Manual");
    EXPECT_FALSE(PassIsDue(watch));
  }
}
