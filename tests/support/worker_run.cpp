#include "support/worker_run.h"

#include "app/parameter_text.h"
#include "image/little_endian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

std::string StemOf(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void AppendInt32(std::string& bytes, std::int32_t value) {
  unsigned char coded[4];
  EncodeInt32(value, coded);
  bytes.append(reinterpret_cast<const char*>(coded), sizeof coded);
}

}  // namespace

std::string ParameterXml(const ParameterList& parameters) { return ParameterFileText(parameters); }

std::string F3DTBytes(std::int32_t code, std::int32_t W, std::int32_t H, std::int32_t Z,
                      const std::vector<unsigned char>& voxels) {
  std::string bytes;
  for (std::int32_t value : {code, W, H, Z}) AppendInt32(bytes, value);
  bytes.append(voxels.begin(), voxels.end());
  return bytes;
}

void WriteF3DTFile(const std::string& path, std::int32_t W, std::int32_t H, std::int32_t Z,
                   const std::vector<unsigned char>& voxels) {
  WriteTextFile(path, F3DTBytes(300, W, H, Z, voxels));
}

void WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::int32_t Int32At(const std::string& bytes, std::size_t at) {
  return DecodeInt32(reinterpret_cast<const unsigned char*>(bytes.data() + at));
}

std::optional<ResultFile> ReadResultFile(const std::string& path, int fields) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  std::string bytes = ReadTextFile(path);
  std::size_t header = 4 * static_cast<std::size_t>(fields);
  if (bytes.size() < header) return std::nullopt;
  ResultFile file;
  file.code = Int32At(bytes, 0);
  file.W = Int32At(bytes, 4);
  file.H = Int32At(bytes, 8);
  if (fields == 4) file.Z = Int32At(bytes, 12);
  file.elements.assign(bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end());
  return file;
}

}  // namespace

std::optional<ResultFile> ReadF2DTFile(const std::string& path) { return ReadResultFile(path, 3); }
std::optional<ResultFile> ReadF3DTFile(const std::string& path) { return ReadResultFile(path, 4); }

HeldFile::HeldFile(const std::string& path, std::optional<std::string> content) {
  fd = ::open(path.c_str(), (content ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  if (content && ::write(fd, content->data(), content->size()) != static_cast<ssize_t>(content->size())) {
    throw std::runtime_error("cannot write " + path);
  }
}

HeldFile::~HeldFile() { release(); }

void HeldFile::release() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

WorkerRun::WorkerRun(const std::string& name) {
  executable = dir / name;
  std::filesystem::copy_file(VOLSEG_WORKER, executable);
  std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
  parameter_path = dir / (StemOf(name) + "PAR.xml");
}

WorkerRun::~WorkerRun() { stop(); }

void WorkerRun::write_parameters(const ParameterList& parameters) const {
  WriteTextFile(parameter_path, ParameterXml(parameters));
}

void WorkerRun::write_parameter_text(const std::string& text) const { WriteTextFile(parameter_path, text); }

std::string WorkerRun::write_default_setup(const ParameterList& extra) const {
  std::string volume = path("in.f3dt");
  WriteF3DTFile(volume, 4, 3, 2, std::vector<unsigned char>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110,
                                                             120, 130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230});
  ParameterList parameters = {{"IN", volume}};
  parameters.insert(parameters.end(), extra.begin(), extra.end());
  write_parameters(parameters);
  return volume;
}

void WorkerRun::start(const std::string& argv0, const std::string& cwd) {
  if (pid > 0) throw std::logic_error("worker already started");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string error_path = dir / "worker.stderr";
  int error_fd = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (error_fd < 0) throw std::runtime_error("cannot create " + error_path);
  std::string name = argv0.empty() ? executable : argv0;
  std::string folder = cwd.empty() ? dir.path.string() : cwd;
  std::vector<std::string> words = launcher_;
  words.push_back(launcher_.empty() ? name : executable);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string program = launcher_.empty() ? executable : launcher_.front();
  pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(126);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(error_fd, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(error_fd);
  if (pid < 0) {
    ::close(out[0]);
    throw std::runtime_error("fork failed");
  }
  stdout_fd_ = out[0];
}

bool WorkerRun::start_as_nobody(std::string& why) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) {
    why = "needs root to start the worker as another user";
    return false;
  }
  if (::access(setpriv, X_OK) != 0) {
    why = "setpriv is not installed";
    return false;
  }
  namespace fs = std::filesystem;
  fs::permissions(dir.path, fs::perms::all);
  fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  launcher_ = {setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  start();
  return true;
}

bool WorkerRun::fill(std::chrono::milliseconds timeout) {
  if (output_closed_ || stdout_fd_ < 0) return false;
  struct pollfd ready {stdout_fd_, POLLIN, 0};
  int count = ::poll(&ready, 1, static_cast<int>(timeout.count()));
  if (count <= 0) return false;
  char block[4096];
  ssize_t got = ::read(stdout_fd_, block, sizeof block);
  if (got <= 0) {
    output_closed_ = true;
    return false;
  }
  buffer_.append(block, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> WorkerRun::next_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (output_closed_ || left.count() <= 0) return std::nullopt;
    fill(left);
  }
}

::testing::AssertionResult WorkerRun::expect_lines(const std::vector<std::string>& lines,
                                                   std::chrono::milliseconds timeout) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string> line = next_line(timeout);
    if (!line) {
      return ::testing::AssertionFailure() << "line " << i << " \"" << lines[i] << "\" never came; stderr: "
                                           << stderr_text();
    }
    if (*line != lines[i]) {
      return ::testing::AssertionFailure() << "line " << i << " is \"" << *line << "\", expected \"" << lines[i]
                                           << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

bool WorkerRun::stays_quiet(std::chrono::milliseconds quiet) {
  std::optional<std::string> line = next_line(quiet);
  if (line) buffer_.insert(0, *line + "\n");
  return !line && buffer_.empty();
}

std::optional<int> WorkerRun::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return WIFEXITED(*status_) ? std::optional<int>(static_cast<signed char>(WEXITSTATUS(*status_))) : std::nullopt;
  if (pid <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      status_ = status;
      return wait_exit(timeout);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

std::string WorkerRun::stderr_text() const { return ReadTextFile(dir / "worker.stderr"); }

bool WorkerRun::running() {
  if (pid <= 0 || status_) return false;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == pid) {
    status_ = status;
    return false;
  }
  return true;
}

void WorkerRun::stop() {
  if (pid > 0 && !status_) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}
