#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/special_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const TemporaryKind kKinds[] = {TemporaryKind::UnnamedOrNamed, TemporaryKind::NamedOnly};

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int InChild(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace

TEST(OutputFile, CommitNamesTheCompleteFileAndReplacesAnOldOne) {
  for (TemporaryKind kind : kKinds) {
    TempDir dir;
    const std::string out = dir / "out.f3dt";
    WriteText(out, "an older and much longer content");
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(BeginOutputFile(out, file, reason, kind)) << reason;
    EXPECT_EQ(Contents(out), "an older and much longer content") << "the target is untouched while writing";
    if (kind == TemporaryKind::NamedOnly) {
      EXPECT_EQ(NamesIn(dir.path).size(), 2u) << "a named temporary file beside the target";
    }
    ASSERT_TRUE(WriteOutputFile(file, "abc", 3, reason));
    ASSERT_TRUE(WriteOutputFile(file, "de", 2, reason));
    ASSERT_TRUE(CommitOutputFile(file, reason)) << reason;
    EXPECT_EQ(Contents(out), "abcde");
    EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"out.f3dt"});
    const auto permissions = fs::status(out).permissions();
    EXPECT_NE(permissions & fs::perms::owner_read, fs::perms::none);
    EXPECT_NE(permissions & fs::perms::others_read, fs::perms::none) << "like a file made by fopen";
  }
}

TEST(OutputFile, AbandonLeavesNothing) {
  for (TemporaryKind kind : kKinds) {
    TempDir dir;
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(BeginOutputFile(dir / "out.f3dt", file, reason, kind));
    WriteOutputFile(file, "abc", 3, reason);
    AbandonOutputFile(file);
    EXPECT_TRUE(NamesIn(dir.path).empty());
  }
}

TEST(OutputFile, UnusableFolderIsRefusedWithAReason) {
  TempDir dir;
  WriteText(dir / "plain", "x");
  for (TemporaryKind kind : kKinds) {
    for (const std::string& out : {dir / "missing/out.f3dt", dir / "plain/out.f3dt", std::string()}) {
      OutputFile file;
      std::string reason;
      EXPECT_FALSE(BeginOutputFile(out, file, reason, kind)) << out;
      EXPECT_FALSE(reason.empty()) << out;
    }
  }
  EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"plain"});
}

TEST(OutputFile, FileSizeLimitIsAFailedWriteNotTheEndOfTheProcess) {
  for (TemporaryKind kind : kKinds) {
    TempDir dir;
    const std::string out = dir / "out.f3dt";
    const int status = InChild([&] {
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      OutputFile file;
      std::string reason;
      if (!BeginOutputFile(out, file, reason, kind)) _exit(2);
      std::vector<char> bytes(10000, 'v');
      if (WriteOutputFile(file, bytes.data(), bytes.size(), reason)) _exit(3);
      if (reason != "File too large") _exit(4);
      AbandonOutputFile(file);
      if (std::signal(SIGXFSZ, SIG_DFL) != SIG_DFL) _exit(5);  // the old disposition is back
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(NamesIn(dir.path).empty());
  }
}

// A process with one descriptor left still makes its temporary file (it needs
// no second one for the folder) and leaves none behind.
TEST(OutputFile, LastFreeDescriptorIsEnoughAndLeavesNoTemporaryBehind) {
  for (TemporaryKind kind : kKinds) {
    TempDir dir;
    const std::string out = dir / "out.f3dt";
    const int status = InChild([&] {
      rlimit limit{64, 64};
      setrlimit(RLIMIT_NOFILE, &limit);
      int last = -1;
      for (int fd; (fd = dup(0)) >= 0;) last = fd;
      if (last < 0) _exit(2);
      close(last);
      OutputFile file;
      std::string reason;
      if (!BeginOutputFile(out, file, reason, kind)) _exit(3);
      AbandonOutputFile(file);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(NamesIn(dir.path).empty()) << NamesIn(dir.path).size() << " names left";
  }
}

TEST(OutputFile, TerminationDuringTheWriteRemovesTheTemporaryFile) {
  for (TemporaryKind kind : kKinds) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
      TempDir dir;
      const std::string out = dir / "out.f3dt";
      WriteText(dir / "other", "kept");
      const int status = InChild([&] {
        rlimit no_core{0, 0};  // SIGQUIT would dump one
        setrlimit(RLIMIT_CORE, &no_core);
        OutputFile file;
        std::string reason;
        if (!BeginOutputFile(out, file, reason, kind)) _exit(2);
        WriteOutputFile(file, "abc", 3, reason);
        raise(signal_number);
        _exit(3);
      });
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"other"});
    }
  }
}

TEST(OutputFile, IgnoredTerminationSignalStaysIgnored) {
  TempDir dir;
  const int status = InChild([&] {
    std::signal(SIGINT, SIG_IGN);
    OutputFile file;
    std::string reason;
    if (!BeginOutputFile(dir / "out", file, reason, TemporaryKind::NamedOnly)) _exit(2);
    raise(SIGINT);
    if (!WriteOutputFile(file, "abc", 3, reason) || !CommitOutputFile(file, reason)) _exit(3);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"out"});
}

TEST(OutputFile, TerminationHandlersAreOnlyInPlaceDuringTheWrite) {
  TempDir dir;
  const int status = InChild([&] {
    OutputFile file;
    std::string reason;
    BeginOutputFile(dir / "out", file, reason, TemporaryKind::NamedOnly);
    CommitOutputFile(file, reason);
    raise(SIGTERM);
    _exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"out"});
}

TEST(OutputFile, FailedOrAbandonedWriteLeavesThePreviousFileAsItWas) {
  for (TemporaryKind kind : kKinds) {
    TempDir dir;
    const std::string out = dir / "out.f3dt";
    WriteText(out, "the previous volume");
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(BeginOutputFile(out, file, reason, kind));
    WriteOutputFile(file, "abc", 3, reason);
    AbandonOutputFile(file);
    EXPECT_EQ(Contents(out), "the previous volume");
    EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"out.f3dt"});
  }
}

TEST(OutputFile, TargetThatIsNotARegularFileIsRefusedAndLeftUntouched) {
  for (TemporaryKind kind : kKinds) {
    for (const SpecialCase& c : SpecialCases()) {
      SCOPED_TRACE(c.name);
      TempDir dir;
      const std::string out = dir / "out";
      if (!MakeSpecialFile(c.kind, out)) continue;
      OutputFile file;
      std::string reason;
      EXPECT_FALSE(BeginOutputFile(out, file, reason, kind));
      EXPECT_EQ(reason, "not a regular file");
      EXPECT_TRUE(IsSpecialFile(c.kind, out));
      EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"out"});
    }
  }
}

TEST(OutputFile, LongestFileNameGetsAShorterTemporaryName) {
  for (TemporaryKind kind : kKinds) {
    TempDir dir;
    const std::string name = std::string(251, 'o') + ".f3d";  // 255 bytes
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(BeginOutputFile(dir / name, file, reason, kind)) << reason;
    ASSERT_TRUE(WriteOutputFile(file, "abc", 3, reason));
    ASSERT_TRUE(CommitOutputFile(file, reason)) << reason;
    EXPECT_EQ(Contents(dir / name), "abc");
    EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{name});
  }
}

// What the write for out.f3dt does with files of its temporary pattern that
// it finds in the folder: a writer's leftover (ours, unlocked) goes; a file
// whose lock is held (a write under way), another user's file, a folder and
// any name off the pattern stay.
TEST(OutputFile, LeftoverTemporariesOfTheTargetAreRemovedAndNothingElse) {
  struct Found {
    const char* name;
    bool removed;
  };
  const Found found[] = {
      {".out.f3dt.Ab12Cd", true},     {".out.f3dt.zzzzzz", true},    {".out.f3dt.locked", false},
      {".out.f3dt.others", false},    {".out.f3dt.folder", false},   {".out.f3dt.Ab12C", false},
      {".out.f3dt.Ab12Cde", false},   {".out.f3dt.Ab-2Cd", false},   {".other.f3dt.Ab12Cd", false},
      {"out.f3dt.Ab12Cd", false},
  };
  for (TemporaryKind kind : kKinds) {
    TempDir dir;
    for (const Found& f : found) {
      if (std::string(f.name) == ".out.f3dt.folder") {
        fs::create_directory(dir / f.name);
      } else {
        WriteText(dir / f.name, "left");
      }
    }
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((dir / ".out.f3dt.others").c_str(), 65534, 65534), 0);
    }
    const int holder = open((dir / ".out.f3dt.locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(BeginOutputFile(dir / "out.f3dt", file, reason, kind)) << reason;
    ASSERT_TRUE(WriteOutputFile(file, "new", 3, reason));
    ASSERT_TRUE(CommitOutputFile(file, reason)) << reason;
    close(holder);
    for (const Found& f : found) {
      SCOPED_TRACE(f.name);
      if (!root && std::string(f.name) == ".out.f3dt.others") continue;
      EXPECT_EQ(fs::exists(dir / f.name), !f.removed);
    }
    EXPECT_EQ(Contents(dir / "out.f3dt"), "new");
  }
}

TEST(OutputFile, TemporaryFileIsLockedWhileItIsWrittenAndAKilledWritersIsSweptNextTime) {
  TempDir dir;
  const std::string out = dir / "out.f3dt";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    OutputFile file;
    std::string reason;
    if (!BeginOutputFile(out, file, reason, TemporaryKind::NamedOnly)) _exit(2);
    WriteOutputFile(file, "abc", 3, reason);
    if (write(ready[1], "x", 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  std::vector<std::string> names = NamesIn(dir.path);
  ASSERT_EQ(names.size(), 1u);
  const std::string temp = dir / names[0];
  const int probe = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the temporary file is not locked while it is written";
  close(probe);
  // A second write meanwhile leaves the first one's file alone.
  {
    OutputFile file;
    std::string reason;
    ASSERT_TRUE(BeginOutputFile(dir / "out.f3dt", file, reason, TemporaryKind::NamedOnly)) << reason;
    AbandonOutputFile(file);
    EXPECT_TRUE(fs::exists(temp));
  }
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_TRUE(fs::exists(temp)) << "a killed write leaves its temporary file";
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(BeginOutputFile(out, file, reason, TemporaryKind::NamedOnly)) << reason;
  EXPECT_FALSE(fs::exists(temp)) << "the next write does not remove the killed write's temporary file";
  AbandonOutputFile(file);
  EXPECT_TRUE(NamesIn(dir.path).empty());
}
