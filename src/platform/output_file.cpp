#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/block_io.h"
#include "platform/file_system.h"

namespace {

// Signals whose default action ends the process: each removes the named
// temporary file first.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kTerminationSignals / sizeof kTerminationSignals[0];

// Longest file name (one path component) that file systems accept.
constexpr std::size_t kLongestName = 255;

// The named temporary file that a termination signal must remove. Written only
// with the termination signals blocked; read by the handler.
char g_temp_path[4096];
volatile std::sig_atomic_t g_temp_named = 0;

struct SavedActions {
  struct sigaction termination[kSignalCount] {};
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
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kTerminationSignals[i] == signal_number) sigaction(signal_number, &g_saved.termination[i], nullptr);
  }
  raise(signal_number);
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
  return set;
}

// Termination signals that the process ignores stay ignored.
void InstallHandlers() {
  struct sigaction remove {};
  remove.sa_handler = RemoveTempAndReRaise;
  remove.sa_mask = TerminationSignals();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kTerminationSignals[i], nullptr, &g_saved.termination[i]);
    if (g_saved.termination[i].sa_handler != SIG_IGN) sigaction(kTerminationSignals[i], &remove, nullptr);
  }
  sigaction(SIGXFSZ, &ignore, &g_saved.file_size);
  g_saved.saved = true;
}

void RestoreHandlers() {
  if (!g_saved.saved) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kTerminationSignals[i], &g_saved.termination[i], nullptr);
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

bool Fail(std::string& reason, int error) {
  reason = std::strerror(error);
  return false;
}

// The temporary name for `path`: ".NAME.XXXXXX" beside it, NAME cut short
// when the whole would pass the longest file name.
std::string TempPattern(const std::string& path) {
  constexpr std::size_t kAdded = 1 + 7;  // the leading dot, ".XXXXXX"
  const std::string name = NameOf(path);
  return FolderOf(path) + "." + name.substr(0, kLongestName - kAdded) + ".XXXXXX";
}

// Fills the six X that end `pattern` with letters and digits that differ
// from one call to the next.
void FillRandomSuffix(std::string& pattern) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long bits = static_cast<unsigned long long>(now.tv_nsec) ^
                            static_cast<unsigned long long>(getpid()) << 32 ^ (++counter * 0x9E3779B97F4A7C15ull);
  for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i) {
    pattern[i] = kLetters[bits % 62];
    bits /= 62;
  }
}

// Mode of a file created by fopen(..., "wb"): 0666 less the umask.
mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// An existing target must be a regular file: a device, a FIFO or a socket is
// never replaced, a folder keeps the system's wording.
bool TargetIsReplaceable(const std::string& path, std::string& reason) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return true;
  if (S_ISDIR(info.st_mode)) return Fail(reason, EISDIR);
  reason = kNotARegularFile;
  return false;
}

// O_TMPFILE is refused with one of these where the file system has no
// unnamed files (or the kernel predates them).
bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool OpenUnnamed(const std::string& folder, OutputFile& file, int& error) {
  file.native = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode());
  error = errno;
  return file.native >= 0;
}

// Records `path` as the named temporary file that a signal must remove.
bool RememberNamed(const std::string& path, OutputFile& file, std::string& reason) {
  if (path.size() >= sizeof(g_temp_path)) return Fail(reason, ENAMETOOLONG);
  std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
  g_temp_named = 1;
  file.temp_path = path;
  return true;
}

bool OpenNamed(const std::string& path, OutputFile& file, std::string& reason) {
  std::string pattern = TempPattern(path);
  if (pattern.size() >= sizeof(g_temp_path)) return Fail(reason, ENAMETOOLONG);
  BlockTermination blocked;
  file.native = mkostemp(pattern.data(), O_CLOEXEC);
  if (file.native < 0) return Fail(reason, errno);
  RememberNamed(pattern, file, reason);
  fchmod(file.native, CreationMode());
  return true;
}

void ForgetNamed(OutputFile& file) {
  BlockTermination blocked;
  g_temp_named = 0;
  file.temp_path.clear();
}

// Gives the unnamed file at `fd` a temporary name beside `path`, so that it
// can then replace `path` in one rename.
bool LinkUnnamed(OutputFile& file, std::string& reason) {
  const std::string self = "/proc/self/fd/" + std::to_string(file.native);
  std::string name = TempPattern(file.path);
  if (name.size() >= sizeof(g_temp_path)) return Fail(reason, ENAMETOOLONG);
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillRandomSuffix(name);
    BlockTermination blocked;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && linkat(file.native, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
      return RememberNamed(name, file, reason);
    }
    if (errno != EEXIST) return Fail(reason, errno);
  }
  return Fail(reason, EEXIST);
}

// Closes the named temporary file and renames it over the target.
bool CloseAndRename(OutputFile& file, std::string& reason) {
  const int fd = static_cast<int>(file.native);
  file.native = kNoFile;
  if (close(fd) != 0) return Fail(reason, errno);
  if (!TargetIsReplaceable(file.path, reason)) return false;
  BlockTermination blocked;
  if (rename(file.temp_path.c_str(), file.path.c_str()) != 0) return Fail(reason, errno);
  ForgetNamed(file);
  return true;
}

}  // namespace

bool BeginOutputFile(const std::string& path, OutputFile& file, std::string& reason, TemporaryKind kind) {
  file = OutputFile{};
  file.path = path;
  if (path.empty() || path.back() == '/') return Fail(reason, path.empty() ? ENOENT : EISDIR);
  if (!TargetIsReplaceable(path, reason)) return false;
  InstallHandlers();
  int error = 0;
  if (kind == TemporaryKind::UnnamedOrNamed && OpenUnnamed(FolderToOpen(path), file, error)) return true;
  if (kind == TemporaryKind::UnnamedOrNamed && !UnnamedUnsupported(error)) {
    RestoreHandlers();
    return Fail(reason, error);
  }
  if (OpenNamed(path, file, reason)) return true;
  RestoreHandlers();
  return false;
}

bool WriteOutputFile(OutputFile& file, const void* data, std::size_t size, std::string& reason) {
  return WriteBlocks(file.native, data, size, reason);
}

bool CommitOutputFile(OutputFile& file, std::string& reason) {
  const bool done = (!file.temp_path.empty() || LinkUnnamed(file, reason)) && CloseAndRename(file, reason);
  if (!done) {
    AbandonOutputFile(file);
    return false;
  }
  RestoreHandlers();
  return true;
}

void AbandonOutputFile(OutputFile& file) {
  if (file.native >= 0) close(file.native);
  file.native = kNoFile;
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
