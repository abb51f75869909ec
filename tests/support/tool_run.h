// Runs one of the built command-line tools (volseg-run, volseg-convert, ...)
// to its end and collects what it printed and its exit code. A tool can be
// run in a chosen working folder, with extra environment settings, and in
// the background so that several run at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ToolResult {
  int exit_code = -1;  // the status as the shell sees it (0 ... 255); -1 when a signal ended it
  std::string out;     // standard output
  std::string err;     // standard error
  // The lines of standard output or standard error, without newlines.
  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
};

struct ToolOptions {
  std::string cwd;                       // the working folder; the test's own when empty
  std::vector<std::string> environment;  // NAME=VALUE settings added to ours
};

// The path of a tool built beside the worker.
std::string ToolPath(const std::string& name);

// Runs `program` (a path) with `arguments` and waits for its end.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ToolOptions& options = {});
// The same for a tool built beside the worker.
ToolResult RunTool(const std::string& name, const std::vector<std::string>& arguments,
                   const ToolOptions& options = {});

// A program started in the background; Finish waits for it.
struct StartedProgram {
  pid_t pid = -1;
  std::string out_path, err_path;
};
StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& output_folder, const ToolOptions& options = {});
ToolResult FinishProgram(StartedProgram& started);
