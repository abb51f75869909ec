#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/file_system.h"

// Every caller splits a path the same way: the root keeps its separator, a
// bare name has no folder part and is opened in ".".
TEST(PathParts, FolderPartNameAndTheFolderToOpen) {
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"a/b/x.f3dt", "a/b/", "x.f3dt", "a/b/"},
      {"/x", "/", "x", "/"},
      {"x", "", "x", "."},
      {"./x", "./", "x", "./"},
      {"a/", "a/", "", "a/"},
      {"", "", "", "."},
  };
  for (const auto& [path, folder, name, to_open] : cases) {
    EXPECT_EQ(FolderOf(path), folder) << path;
    EXPECT_EQ(NameOf(path), name) << path;
    EXPECT_EQ(FolderOf(path) + NameOf(path), path);
    EXPECT_EQ(FolderToOpen(path), to_open) << path;
  }
}
