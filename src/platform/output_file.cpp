#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/block_io.h"

namespace {

// The named temporary file that a termination signal must remove. Written only
// with the termination signals blocked; read by the handler.
char g_temp_path[4096];
volatile std::sig_atomic_t g_temp_named = 0;

struct SavedActions {
  struct sigaction term {};
  struct sigaction interrupt {};
  struct sigaction file_size {};
  bool saved = false;
};
SavedActions g_saved;

// Removes the named temporary file, puts back the disposition the process had
// before the write and raises the signal again under it (for the default
// one: the process ends once the handler returns).
void RemoveTempAndReRaise(int signal_number) {
  if (g_temp_named) unlink(g_temp_path);
  g_temp_named = 0;
  sigaction(signal_number, signal_number == SIGTERM ? &g_saved.term : &g_saved.interrupt, nullptr);
  raise(signal_number);
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Termination signals that the process ignores stay ignored.
void InstallHandlers() {
  struct sigaction remove {};
  remove.sa_handler = RemoveTempAndReRaise;
  sigemptyset(&remove.sa_mask);
  sigaddset(&remove.sa_mask, SIGTERM);
  sigaddset(&remove.sa_mask, SIGINT);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTERM, nullptr, &g_saved.term);
  sigaction(SIGINT, nullptr, &g_saved.interrupt);
  if (g_saved.term.sa_handler != SIG_IGN) sigaction(SIGTERM, &remove, nullptr);
  if (g_saved.interrupt.sa_handler != SIG_IGN) sigaction(SIGINT, &remove, nullptr);
  sigaction(SIGXFSZ, &ignore, &g_saved.file_size);
  g_saved.saved = true;
}

void RestoreHandlers() {
  if (!g_saved.saved) return;
  sigaction(SIGTERM, &g_saved.term, nullptr);
  sigaction(SIGINT, &g_saved.interrupt, nullptr);
  sigaction(SIGXFSZ, &g_saved.file_size, nullptr);
  g_saved.saved = false;
}

// Termination signals wait while the record of the temporary file changes.
struct BlockTermination {
  sigset_t previous;
  BlockTermination() {
    sigset_t set = TerminationSignals();
    sigprocmask(SIG_BLOCK, &set, &previous);
  }
  ~BlockTermination() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
  BlockTermination(const BlockTermination&) = delete;
  BlockTermination& operator=(const BlockTermination&) = delete;
};

std::string Reason(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Mode of a file created by fopen(..., "wb"): 0666 less the umask.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// O_TMPFILE is refused with one of these where the file system has no
// unnamed files (or the kernel predates them).
bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool OpenUnnamed(const std::string& folder, OutputFile& file, int& error) {
  file.native = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode());
  error = errno;
  return file.native >= 0;
}

bool OpenNamed(const std::string& path, OutputFile& file, std::string& reason) {
  std::string pattern = FolderOf(path) + "/." + path.substr(path.find_last_of('/') + 1) + ".XXXXXX";
  if (pattern.size() >= sizeof(g_temp_path)) {
    reason = Reason(ENAMETOOLONG);
    return false;
  }
  BlockTermination blocked;
  file.native = mkostemp(pattern.data(), O_CLOEXEC);
  if (file.native < 0) {
    reason = Reason(errno);
    return false;
  }
  std::memcpy(g_temp_path, pattern.c_str(), pattern.size() + 1);
  g_temp_named = 1;
  file.temp_path = pattern;
  fchmod(file.native, CreationMode());
  return true;
}

void ForgetNamed(OutputFile& file) {
  BlockTermination blocked;
  g_temp_named = 0;
  file.temp_path.clear();
}

// Gives the unnamed file at `fd` the name `path`, replacing a file there.
bool LinkUnnamed(int fd, const std::string& path, int& error) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == ENOENT && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    error = errno;
    if (error != EEXIST) return false;
    if (unlink(path.c_str()) != 0) {
      error = errno;
      return false;
    }
  }
  return false;
}

}  // namespace

bool BeginOutputFile(const std::string& path, OutputFile& file, std::string& reason, TemporaryKind kind) {
  file = OutputFile{};
  file.path = path;
  if (path.empty() || path.back() == '/') {
    reason = Reason(path.empty() ? ENOENT : EISDIR);
    return false;
  }
  InstallHandlers();
  int error = 0;
  if (kind == TemporaryKind::UnnamedOrNamed && OpenUnnamed(FolderOf(path), file, error)) return true;
  if (kind == TemporaryKind::UnnamedOrNamed && !UnnamedUnsupported(error)) {
    reason = Reason(error);
    RestoreHandlers();
    return false;
  }
  if (OpenNamed(path, file, reason)) return true;
  RestoreHandlers();
  return false;
}

bool WriteOutputFile(OutputFile& file, const void* data, std::size_t size, std::string& reason) {
  return WriteBlocks(file.native, data, size, &reason);
}

bool CommitOutputFile(OutputFile& file, std::string& reason) {
  int error = 0;
  bool done = false;
  if (file.temp_path.empty()) {
    // An unnamed file vanishes with its last descriptor: link, then close.
    done = LinkUnnamed(file.native, file.path, error);
    const bool closed = close(file.native) == 0;
    if (done && !closed) {
      error = errno;
      unlink(file.path.c_str());
      done = false;
    }
  } else {
    done = close(file.native) == 0;
    if (!done) error = errno;
    BlockTermination blocked;
    if (done && rename(file.temp_path.c_str(), file.path.c_str()) != 0) {
      error = errno;
      done = false;
    }
    if (done) ForgetNamed(file);
  }
  file.native = -1;
  if (!done) {
    reason = Reason(error);
    AbandonOutputFile(file);
    return false;
  }
  RestoreHandlers();
  return true;
}

void AbandonOutputFile(OutputFile& file) {
  if (file.native >= 0) close(file.native);
  file.native = -1;
  if (!file.temp_path.empty()) {
    unlink(file.temp_path.c_str());
    ForgetNamed(file);
  }
  RestoreHandlers();
}

FileSizeSignalIgnored::FileSizeSignalIgnored() : previous_(std::signal(SIGXFSZ, SIG_IGN)) {}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
  if (previous_ != SIG_ERR) std::signal(SIGXFSZ, previous_);
}
