// The file size limit a POSIX process may be given (`ulimit -f`): a write past it raises SIGXFSZ,
// whose default action ends the program at once, so that a new archive half written would stay
// beside the old one. Windows has no such limit; there the guard does nothing. (A host that lives
// on past the limit for the whole program: surviveFileSizeLimit, platform/process.h.)
#pragma once

namespace quillon::platform {

// While one lives, a write of the calling thread past the limit fails ("File too large") and the
// program goes on, so that the job can take away what it wrote and say why; the signal the write
// raised goes with the guard. What the process does with the signal otherwise stays as the host
// set it (a plug-in may not change it). A thread that holds the signal already is left as it is.
class FileSizeLimitGuard {
  public:
    FileSizeLimitGuard();
    FileSizeLimitGuard(const FileSizeLimitGuard &) = delete;
    FileSizeLimitGuard &operator=(const FileSizeLimitGuard &) = delete;
    ~FileSizeLimitGuard();

  private:
    bool held_ = false;
};

} // namespace quillon::platform
