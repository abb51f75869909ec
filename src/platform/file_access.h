// Whether a file can be opened at this moment with no sharing: no other
// process has it open in any mode. The host holds its parameter file open
// while it writes it, so this tells when a rewrite is complete.
//
// The exact test needs a write lease, which only the file's owner (or a
// privileged process) can take. For everybody else a watch on the file's
// folder, started before the file is first used, counts the opens and closes
// of the file's name by any process, so that a host that holds the file open
// is still seen.
#pragma once

#include <cstdint>
#include <string>

// Opens and closes of one file name seen from the start of the watch.
struct FileOpenWatch {
  int handle = -1;          // the system's watch; -1 when there is none
  int folder = -1;          // the watch of the folder, whose events count
  std::string path;         // the watched file
  std::string name;         // its name inside its folder
  std::int64_t open = 0;    // opens of that name not closed yet
  bool overflowed = false;  // events were lost since the last look
};

// Starts watching the folder of `fn`. Without a watch FileIsAccessible falls
// back to the tests that need none.
bool StartFileOpenWatch(const std::string& fn, FileOpenWatch& watch, std::string& reason);
void StopFileOpenWatch(FileOpenWatch& watch);
// Takes in the events that arrived since the last look; call it at every
// poll so that none is lost.
void UpdateFileOpenWatch(FileOpenWatch& watch);

// True when `fn` is a regular file that nobody else has open.
bool FileIsAccessible(const std::string& fn);
// The same, using `watch` where the lease cannot be taken.
bool FileIsAccessible(const std::string& fn, FileOpenWatch& watch);
