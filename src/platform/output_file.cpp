#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/block_io.h"
#include "platform/file_system.h"
#include "platform/native_file.h"
#include "platform/signals.h"

namespace {

// Longest file name (one path component) that file systems accept.
constexpr std::size_t kLongestName = 255;
// The random part that ends a temporary name.
constexpr std::size_t kSuffixLength = 6;
constexpr char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

int Fd(const OutputFile& file) { return static_cast<int>(NativeOf(file.handle)); }

bool Fail(std::string& reason, int error) {
  reason = std::strerror(error);
  return false;
}

// The name of the temporary files for `path` without their random suffix:
// ".NAME.", NAME cut short when the whole would pass the longest file name.
std::string TempPrefix(const std::string& path) {
  constexpr std::size_t kAdded = 2 + kSuffixLength;  // the two dots and the suffix
  std::string prefix(1, '.');
  prefix += NameOf(path).substr(0, kLongestName - kAdded);
  prefix += '.';
  return prefix;
}

std::string TempPattern(const std::string& path) {
  return FolderOf(path) + TempPrefix(path) + std::string(kSuffixLength, 'X');
}

// Whether `name` is one of the temporary names for the target.
bool IsTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  return name.find_first_not_of(kSuffixLetters, prefix.size()) == std::string::npos;
}

// Fills the X that end `pattern` with letters and digits that differ from
// one call to the next.
void FillRandomSuffix(std::string& pattern) {
  static unsigned long long counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long bits = static_cast<unsigned long long>(now.tv_nsec) ^
                            static_cast<unsigned long long>(getpid()) << 32 ^ (++counter * 0x9E3779B97F4A7C15ull);
  for (std::size_t i = pattern.size() - kSuffixLength; i < pattern.size(); ++i) {
    pattern[i] = kSuffixLetters[bits % 62];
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

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` inside the open folder still names the open file `fd`.
bool StillNamed(int folder, const char* name, int fd) {
  struct stat named {};
  struct stat open {};
  return fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open) == 0 && SameInode(named, open);
}

// Removes the temporary files of the target's pattern that a writer left
// behind: a regular file of ours whose lock can be taken has no writer any
// more. A file whose lock is held belongs to a write under way.
void RemoveStaleTemporaries(const std::string& path) {
  const int folder = open(FolderToOpen(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    close(folder);
    return;
  }
  const std::string prefix = TempPrefix(path);
  while (const struct dirent* entry = readdir(listing)) {
    if (!IsTemporaryName(entry->d_name, prefix)) continue;
    const FileHandle candidate =
        AdoptNative(openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!candidate.IsOpen()) continue;
    const int fd = static_cast<int>(NativeOf(candidate));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    if (StillNamed(folder, entry->d_name, fd)) unlinkat(folder, entry->d_name, 0);
  }
  closedir(listing);
}

// O_TMPFILE is refused with one of these where the file system has no
// unnamed files (or the kernel predates them).
bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The lock that tells a sweep the temporary file is being written. Taken at
// once: nobody else knows the file yet, or (named) only a sweep that found it
// between its creation and this call, which then removed it. On a file
// system without flock the file goes unlocked: a sweep there can take no
// lock either, and removes nothing.
bool LockTemporary(OutputFile& file, std::string& reason) {
  if (flock(Fd(file), LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
  return Fail(reason, errno);
}

bool OpenUnnamed(const std::string& folder, OutputFile& file, int& error) {
  NativeFileAccess::Adopt(file.handle, open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode()));
  error = errno;
  return file.handle.IsOpen();
}

// Records `path` as the named temporary file that a signal must remove.
bool RememberNamed(const std::string& path, OutputFile& file, std::string& reason) {
  if (!RemoveFileOnTermination(path)) return Fail(reason, ENAMETOOLONG);
  file.temp_path = path;
  return true;
}

void ForgetNamed(OutputFile& file) {
  KeepOnTermination(file.temp_path);
  file.temp_path.clear();
}

bool OpenNamed(const std::string& path, OutputFile& file, std::string& reason) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempPattern(path);
    const TerminationDeferred deferred;
    NativeFileAccess::Adopt(file.handle, mkostemp(name.data(), O_CLOEXEC));
    if (!file.handle.IsOpen()) return Fail(reason, errno);
    if (!RememberNamed(name, file, reason)) {
      unlink(name.c_str());
      file.handle = FileHandle();
      return false;
    }
    fchmod(Fd(file), CreationMode());
    // The name is looked up by its path: opening the folder would need a
    // descriptor more and read access to the folder.
    if (LockTemporary(file, reason) && StillNamed(AT_FDCWD, name.c_str(), Fd(file))) return true;
    // A sweep of another writer took the fresh file away: make another one.
    ForgetNamed(file);
    file.handle = FileHandle();
  }
  return Fail(reason, EEXIST);
}

// Gives the unnamed file a temporary name beside its target, so that it can
// then replace the target in one rename.
bool LinkUnnamed(OutputFile& file, std::string& reason) {
  const std::string self = "/proc/self/fd/" + std::to_string(Fd(file));
  std::string name = TempPattern(file.path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillRandomSuffix(name);
    const TerminationDeferred deferred;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && linkat(Fd(file), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
      return RememberNamed(name, file, reason);
    }
    if (errno != EEXIST) return Fail(reason, errno);
  }
  return Fail(reason, EEXIST);
}

// Renames the named temporary file over the target.
bool RenameOverTarget(OutputFile& file, std::string& reason) {
  if (!TargetIsReplaceable(file.path, reason)) return false;
  const TerminationDeferred deferred;
  if (rename(file.temp_path.c_str(), file.path.c_str()) != 0) return Fail(reason, errno);
  ForgetNamed(file);
  return true;
}

// The signal settings of a write, from its beginning to its end.
void BeginWrite() {
  BeginRemovalOnTermination();
  BeginIgnoringFileSizeSignal();
}

void EndWrite() {
  EndIgnoringFileSizeSignal();
  EndRemovalOnTermination();
}

}  // namespace

bool BeginOutputFile(const std::string& path, OutputFile& file, std::string& reason, TemporaryKind kind) {
  file = OutputFile{};
  file.path = path;
  if (path.empty() || path.back() == '/') return Fail(reason, path.empty() ? ENOENT : EISDIR);
  if (!TargetIsReplaceable(path, reason)) return false;
  BeginWrite();
  RemoveStaleTemporaries(path);
  int error = 0;
  if (kind == TemporaryKind::UnnamedOrNamed && OpenUnnamed(FolderToOpen(path), file, error)) {
    if (LockTemporary(file, reason)) return true;
    file.handle = FileHandle();
    EndWrite();
    return false;
  }
  if (kind == TemporaryKind::UnnamedOrNamed && !UnnamedUnsupported(error)) {
    EndWrite();
    return Fail(reason, error);
  }
  if (OpenNamed(path, file, reason)) return true;
  EndWrite();
  return false;
}

bool WriteOutputFile(OutputFile& file, const void* data, std::size_t size, std::string& reason) {
  return WriteBlocks(file.handle, data, size, reason);
}

// The data reaches the storage before the file takes the name, and the name
// before the caller hears of success. The descriptor stays open (and its lock
// held) until the file has its name, so that no sweep can take it meanwhile.
bool CommitOutputFile(OutputFile& file, std::string& reason) {
  const bool renamed = SyncFileData(file.handle, reason) && (!file.temp_path.empty() || LinkUnnamed(file, reason)) &&
                       RenameOverTarget(file, reason);
  if (!renamed) {
    AbandonOutputFile(file);
    return false;
  }
  // The data is on the storage: closing cannot lose any of it.
  file.handle = FileHandle();
  EndWrite();
  return SyncFolderOf(file.path, reason);
}

void AbandonOutputFile(OutputFile& file) {
  if (!file.handle.IsOpen()) return;
  if (!file.temp_path.empty()) {
    unlink(file.temp_path.c_str());
    ForgetNamed(file);
  }
  file.handle = FileHandle();
  EndWrite();
}
