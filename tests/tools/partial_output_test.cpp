// The tools under a file size limit, with the signal dispositions a shell
// gives them (SIGXFSZ at its default, which would end a tool that did not
// ignore it): a write that stops part-way is reported with its reason and
// leaves no partial file, in one line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/worker_run.h"

namespace {

// Runs `tool arguments` with a file size limit of 4 blocks; returns the exit
// code and leaves standard error in `error`.
int RunLimited(const std::string& tool, const std::string& arguments, const std::string& error) {
  const std::string command = "ulimit -f 4; " + std::string(VOLSEG_TOOLS_DIR) + "/" + tool + " " + arguments +
                              " >/dev/null 2>" + error;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(PartialOutput, ToolsLeaveNoPartialFileAtTheFileSizeLimit) {
  TempDir dir;
  // A picture of pseudo-random pixels, whose PNG cannot be small.
  std::vector<unsigned char> pixels(200 * 200);
  unsigned state = 12345;
  for (unsigned char& pixel : pixels) pixel = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
  const std::string bytes = F3DTBytes(200, 200, 200, 0, pixels);
  WriteTextFile(dir / "noise.f2dt", bytes.substr(0, 12) + bytes.substr(16));
  const std::pair<const char*, std::string> runs[] = {
      {"make_phantom", "--out " + (dir / "out") + " --width 64 --height 64 --depth 8"},
      {"f2dt_png", (dir / "out") + " " + (dir / "noise.f2dt")},
  };
  for (const auto& [tool, arguments] : runs) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(RunLimited(tool, arguments, dir / "error"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "a partial file is left";
    const std::string error = ReadTextFile(dir / "error");
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << "not one line: " << error;
  }
}
