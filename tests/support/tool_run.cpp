#include "support/tool_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/worker_run.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int OpenOutput(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

// Our environment with `settings` (NAME=VALUE) added, replacing the same names.
std::vector<std::string> Environment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string setting = *entry;
    const std::string name = setting.substr(0, setting.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : settings) replaced = replaced || added.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(setting);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

}  // namespace

std::vector<std::string> ToolResult::out_lines() const { return Lines(out); }
std::vector<std::string> ToolResult::err_lines() const { return Lines(err); }

std::string ToolPath(const std::string& name) { return std::string(VOLSEG_TOOLS_DIR) + "/" + name; }

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& output_folder, const ToolOptions& options) {
  static std::atomic<int> counter{0};
  const std::string stem = output_folder + "/run" + std::to_string(counter++);
  StartedProgram started{-1, stem + ".out", stem + ".err"};
  const int out_fd = OpenOutput(started.out_path);
  const int err_fd = OpenOutput(started.err_path);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_text = Environment(options.environment);
  std::vector<char*> envp;
  for (std::string& setting : environment_text) envp.push_back(setting.data());
  envp.push_back(nullptr);
  started.pid = ::fork();
  if (started.pid == 0) {
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  if (started.pid < 0) throw std::runtime_error("fork failed");
  return started;
}

ToolResult FinishProgram(StartedProgram& started) {
  int status = 0;
  while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  started.pid = -1;
  ToolResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadTextFile(started.out_path);
  result.err = ReadTextFile(started.err_path);
  return result;
}

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ToolOptions& options) {
  TempDir outputs;
  StartedProgram started = StartProgram(program, arguments, outputs.path.string(), options);
  return FinishProgram(started);
}

ToolResult RunTool(const std::string& name, const std::vector<std::string>& arguments, const ToolOptions& options) {
  return RunProgram(ToolPath(name), arguments, options);
}
