// The watch loop's decision at each poll, with the window between its two
// reads of the change key made wide by the loop's test hook.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/worker.h"
#include "support/worker_run.h"

TEST(WatchLoop, RewriteThatEndsBetweenTheKeyAndTheOpenTestRunsOnePass) {
  TempDir dir;
  const std::string path = dir / "volsegPAR.xml";
  WriteTextFile(path, "<P/>");
  WatchState state;
  ASSERT_TRUE(PassIsDue(path, state)) << "the first pass";
  ASSERT_FALSE(PassIsDue(path, state));
  const std::string content = "<P><Critere Value=\"Manual\"/></P>";
  for (int rewrite = 0; rewrite < 5; ++rewrite) {
    SCOPED_TRACE(rewrite);
    // The host is half-way through its write when the worker reads the key,
    // and has finished and closed the file by the exclusive-open test.
    HeldFile held(path, content.substr(0, 10 + rewrite));
    state.after_key_read = [&] {
      held.append(content.substr(10 + rewrite));
      held.release();
    };
    EXPECT_TRUE(PassIsDue(path, state));
    state.after_key_read = nullptr;
    EXPECT_FALSE(PassIsDue(path, state)) << "a second pass for the same rewrite";
  }
}

TEST(WatchLoop, RewriteThatStartsBetweenTheKeyAndTheOpenTestIsNotLost) {
  TempDir dir;
  const std::string path = dir / "volsegPAR.xml";
  WriteTextFile(path, "<P/>");
  WatchState state;
  ASSERT_TRUE(PassIsDue(path, state));
  WriteTextFile(path, "<P><A/></P>");
  // The host opens the file again right after the key was read: no pass now,
  // and one once it has closed it.
  std::optional<HeldFile> held;
  state.after_key_read = [&] { held.emplace(path, "<P><A/><B/></P>"); };
  EXPECT_FALSE(PassIsDue(path, state));
  state.after_key_read = nullptr;
  EXPECT_FALSE(PassIsDue(path, state));
  held.reset();
  EXPECT_TRUE(PassIsDue(path, state));
  EXPECT_FALSE(PassIsDue(path, state));
}
