#include "platform/file_access.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/block_io.h"

namespace {

// A write lease can only be taken while no other descriptor of the file is
// open anywhere. While it is held, a process that opens the file makes the
// kernel signal the holder (SIGIO, whose default action ends the process), so
// the signal is ignored for the short time the lease exists.
struct IgnoreLeaseSignal {
  struct sigaction previous {};
  IgnoreLeaseSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGIO, &ignore, &previous);
  }
  ~IgnoreLeaseSignal() { ::sigaction(SIGIO, &previous, nullptr); }
  IgnoreLeaseSignal(const IgnoreLeaseSignal&) = delete;
  IgnoreLeaseSignal& operator=(const IgnoreLeaseSignal&) = delete;
};

// Where leases are not available: nobody else holds an exclusive or shared
// flock on the file.
bool NobodyHoldsFlock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  ::flock(fd, LOCK_UN);
  return true;
}

}  // namespace

bool FileIsAccessible(const std::string& fn) {
  FileHandle file = OpenForReading(fn);
  if (!file.IsOpen()) return false;
  IgnoreLeaseSignal quiet;
  if (::fcntl(file.native, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(file.native, F_SETLEASE, F_UNLCK);
    return true;
  }
  if (errno == EINVAL || errno == EACCES) return NobodyHoldsFlock(file.native);
  return false;
}
