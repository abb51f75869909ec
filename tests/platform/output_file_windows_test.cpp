// The output file in its Windows form: a delete-pending temporary file beside
// the target, renamed by its handle over an older file on commit, gone on
// abandon and whenever the process ends before the commit.
#include "platform/output_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    const std::u8string name = entry.path().filename().u8string();
    names.insert(std::string(name.begin(), name.end()));
  }
  return names;
}

std::string Contents(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(OutputFileWindows, CommitReplacesAnOlderFileAndAbandonLeavesNothing) {
  TempDir dir;
  const std::string out = dir / "sortie é.f3dt";
  std::ofstream(PathFromUtf8(out), std::ios::binary) << "an older and much longer content";
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(BeginOutputFile(out, file, reason)) << reason;
  ASSERT_TRUE(WriteOutputFile(file, "new", 3, reason)) << reason;
  EXPECT_EQ(Contents(out), "an older and much longer content") << "the target is untouched while writing";
  ASSERT_TRUE(CommitOutputFile(file, reason)) << reason;
  EXPECT_EQ(Contents(out), "new");
  EXPECT_EQ(Names(dir), std::set<std::string>{"sortie é.f3dt"});

  ASSERT_TRUE(BeginOutputFile(out, file, reason)) << reason;
  ASSERT_TRUE(WriteOutputFile(file, "abandoned", 9, reason));
  AbandonOutputFile(file);
  EXPECT_EQ(Contents(out), "new");
  EXPECT_EQ(Names(dir), std::set<std::string>{"sortie é.f3dt"});
}

TEST(OutputFileWindows, MissingFolderFailsWithTheSystemsReasonAndLeavesNothing) {
  TempDir dir;
  OutputFile file;
  std::string reason;
  EXPECT_FALSE(BeginOutputFile(dir / "missing\\out.f3dt", file, reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(BeginOutputFile("", file, reason));
  EXPECT_FALSE(BeginOutputFile(dir / "folder\\", file, reason));
  EXPECT_TRUE(Names(dir).empty());
}
