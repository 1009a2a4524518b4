/*
 * Checks that a path names a regular file that opens and reads, returning an empty string when it
 * does and an errno message or a file-kind description when it does not. The path is stat'ed
 * first, so folders, FIFOs, sockets and devices are turned away before any open. It is then opened
 * and checked again through the descriptor, and one byte is read.
 */
#include "audio/engine/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sndengine {

namespace {

std::string ErrorText(int Error) {
  return std::generic_category().message(Error);
}

std::string NotRegular(mode_t Mode) {
  const char* kind = S_ISDIR(Mode)                      ? "a folder"
                     : S_ISFIFO(Mode)                   ? "a FIFO"
                     : S_ISSOCK(Mode)                   ? "a socket"
                     : (S_ISCHR(Mode) || S_ISBLK(Mode)) ? "a device"
                                                        : "something else";
  return std::string("it is ") + kind + ", not a regular file";
}

}  // namespace

std::string RegularFileProblem(const std::string& Path) {
  struct stat info {};
  if (stat(Path.c_str(), &info) != 0) {
    return ErrorText(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return NotRegular(info.st_mode);
  }
  // Non-blocking, should the name have been swapped for a FIFO since the stat.
  const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return ErrorText(errno);
  }
  std::string problem;
  char first = 0;
  if (fstat(fd, &info) != 0) {
    problem = ErrorText(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = NotRegular(info.st_mode);
  } else if (pread(fd, &first, 1, 0) < 0) {
    problem = ErrorText(errno);
  }
  close(fd);
  return problem;
}

}  // namespace sndengine
