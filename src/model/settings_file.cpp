#include "model/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace {

[[noreturn]] void ThrowWriteError(const std::string& FileName, const std::string& What, int Error) {
  throw std::runtime_error("Cannot write the settings file \"" + FileName + "\": " + What + ": " +
                           std::generic_category().message(Error));
}

std::string FolderOf(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : FileName.substr(0, slash);
}

[[noreturn]] void ThrowReadError(const std::string& FileName, int Error) {
  throw std::runtime_error("Cannot read the settings file \"" + FileName +
                           "\": " + std::generic_category().message(Error));
}

}  // namespace

// Replaces FileName as a whole: the old file stays intact unless the new one is complete and
// on disk.
void WriteFileAtomically(const std::string& FileName, const std::string& Text) {
  if (FileName.empty()) {
    throw std::runtime_error("Cannot write the settings file: no file name");
  }
  // A settings file kept elsewhere through a link is replaced where it really is.
  std::string target = FileName;
  if (char* real = realpath(FileName.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  std::string tempName = target + ".XXXXXX";
  const int fd = mkostemp(tempName.data(), O_CLOEXEC);
  if (fd < 0) {
    ThrowWriteError(FileName, "creating a temporary file", errno);
  }
  const auto fail = [&](const char* What) {
    const int error = errno;
    close(fd);
    unlink(tempName.c_str());
    ThrowWriteError(FileName, What, error);
  };

  // Keep the permissions of the file being replaced; mkstemp creates it private.
  struct stat old {};
  const mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (fchmod(fd, mode) != 0) {
    fail("setting permissions");
  }
  const char* data = Text.data();
  size_t left = Text.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("writing");
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (fsync(fd) != 0) {
    fail("flushing to disk");
  }
  if (close(fd) != 0) {
    const int error = errno;
    unlink(tempName.c_str());
    ThrowWriteError(FileName, "closing", error);
  }
  if (rename(tempName.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(tempName.c_str());
    ThrowWriteError(FileName, "replacing", error);
  }
  // Makes the rename itself durable; the new file is complete either way.
  const int dir = open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// Only a regular file is read: a folder or a device in its place is an error, not a huge read.
std::string ReadSettingsFile(const std::string& FileName) {
  const int fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ThrowReadError(FileName, errno);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    ThrowReadError(FileName, error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    ThrowReadError(FileName, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      close(fd);
      ThrowReadError(FileName, error);
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}
