// Questions and changes about files by name: existence, identity, deletion
// and the last-write date in local time; and the parts of a path.
#pragma once

#include <cstdint>
#include <string>

// The characters that separate folders in a path: '/' on Linux; '\' and '/'
// on Windows.
#ifdef _WIN32
inline constexpr char kFolderSeparators[] = "\\/";
#else
inline constexpr char kFolderSeparators[] = "/";
#endif

// The folder part of `path`, up to and including the separator that ends it
// ("/x" -> "/", "a/b/x" -> "a/b/"); empty for a bare name. The folder part
// and the name together are the path again.
inline std::string FolderOf(const std::string& path) {
  const std::size_t separator = path.find_last_of(kFolderSeparators);
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}
// The name after the folder part.
inline std::string NameOf(const std::string& path) { return path.substr(FolderOf(path).size()); }
// The folder to open for what `path` names: its folder part, "." for a bare name.
inline std::string FolderToOpen(const std::string& path) {
  const std::string folder = FolderOf(path);
  return folder.empty() ? "." : folder;
}

// True when something that is not a folder exists at `path`.
bool FileExists(const std::string& path);
// Deletes the file; true when it is gone afterwards.
bool RemoveFile(const std::string& path, std::string& reason);

// What a name refers to now (following symbolic links): whether anything is
// there, whether it is a regular file, and the file's identity, which is the
// same for every path and hard link that names it.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
FileIdentity GetFileIdentity(const std::string& path);
// Whether both exist and are one file.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// A date and time in local time, to the millisecond.
struct FileDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Last-write date of `fn` in local time; the current date when the file
// system reports an error.
FileDate GetFileDate(const std::string& fn);
