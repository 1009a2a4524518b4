#include "model/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel: more is a loop
constexpr size_t kTempSuffixLength = 6;
constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

[[noreturn]] void ThrowWriteError(const std::string& FileName, const std::string& What, int Error) {
  throw std::runtime_error("Cannot write the settings file \"" + FileName + "\": " + What + ": " +
                           std::generic_category().message(Error));
}

[[noreturn]] void ThrowReadError(const std::string& FileName, const std::string& Why) {
  throw std::runtime_error("Cannot read the settings file \"" + FileName + "\": " + Why);
}

[[noreturn]] void ThrowReadError(const std::string& FileName, int Error) {
  ThrowReadError(FileName, std::generic_category().message(Error));
}

std::string FolderOf(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : FileName.substr(0, slash);
}

std::string NameOf(const std::string& FileName) {
  const size_t slash = FileName.rfind('/');
  return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

const char* KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) {
    return "a folder";
  }
  if (S_ISFIFO(Mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(Mode)) {
    return "a socket";
  }
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) {
    return "a device";
  }
  return "not a regular file";
}

// The path that links starting at FileName lead to, which need not exist. Sets Error (ELOOP for
// a loop) and returns "" when the chain cannot be followed.
std::string FollowLinks(const std::string& FileName, int& Error) {
  std::string path = FileName;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return path;
      }
      Error = errno;
      return {};
    }
    if (!S_ISLNK(info.st_mode)) {
      return path;
    }
    if (hops == kMaxLinkHops) {
      Error = ELOOP;
      return {};
    }
    std::vector<char> buffer(static_cast<size_t>(info.st_size) + 2);
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) {
      Error = length < 0 ? errno : EAGAIN;  // a link changed while being read
      return {};
    }
    std::string next(buffer.data(), static_cast<size_t>(length));
    if (next.empty()) {
      Error = ENOENT;
      return {};
    }
    path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
  }
}

std::string RandomSuffix() {
  unsigned char bytes[kTempSuffixLength] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Only uniqueness matters here, not secrecy: linkat refuses a name that exists.
    for (size_t i = 0; i < sizeof bytes; ++i) {
      bytes[i] = static_cast<unsigned char>(std::rand());
    }
  }
  std::string suffix;
  for (const unsigned char b : bytes) {
    suffix += kTempAlphabet[b % kTempAlphabet.size()];
  }
  return suffix;
}

bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Gives the unnamed file Fd the name TempName; false with errno set on failure.
bool LinkUnnamed(int Fd, const std::string& TempName) {
  const std::string self = "/proc/self/fd/" + std::to_string(Fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, TempName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != ENOENT) {
    return false;
  }
  // No /proc: the direct form, which needs a capability the program may lack.
  return linkat(Fd, "", AT_FDCWD, TempName.c_str(), AT_EMPTY_PATH) == 0;
}

// A named temporary, locked; for file systems without unnamed files. A stale-temporary sweep
// may delete the name between its creation and the lock: then another is made.
int CreateNamedTemporary(const std::string& Target, std::string& TempName) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    TempName = Target + ".XXXXXX";
    const int fd = mkostemp(TempName.data(), O_CLOEXEC);
    if (fd < 0) {
      return -1;
    }
    struct stat opened {
    }, named{};
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 &&
        lstat(TempName.c_str(), &named) == 0 && SameFile(opened, named)) {
      return fd;
    }
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

const char* FileKindOf(mode_t Mode) {
  return KindOf(Mode);
}

bool IsTemporaryNameOf(std::string_view TargetName, std::string_view Name) {
  if (Name.size() != TargetName.size() + 1 + kTempSuffixLength ||
      Name.substr(0, TargetName.size()) != TargetName || Name[TargetName.size()] != '.') {
    return false;
  }
  for (const char c : Name.substr(TargetName.size() + 1)) {
    if (kTempAlphabet.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

int RemoveStaleTemporaries(const std::string& FileName) {
  int error = 0;
  const std::string target = FollowLinks(FileName, error);
  if (target.empty()) {
    return 0;
  }
  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return 0;
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = readdir(dir)) {
    if (IsTemporaryNameOf(name, entry->d_name)) {
      candidates.push_back(folder + "/" + entry->d_name);
    }
  }
  closedir(dir);

  int removed = 0;
  for (const std::string& path : candidates) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // A save holds its lock from before the name exists until after the rename; once the lock
    // is ours, the name is deleted only if it still names the file locked.
    struct stat opened {
    }, named{};
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && SameFile(opened, named) && unlink(path.c_str()) == 0) {
      ++removed;
    }
    close(fd);
  }
  return removed;
}

// Written unnamed (O_TMPFILE) in the target's folder and given a name only for the rename, so a
// kill leaves at most a locked name for a moment; the sweep at start deletes such leftovers.
void WriteFileAtomically(const std::string& FileName, const std::string& Text,
                         TTemporary Temporary) {
  if (FileName.empty()) {
    throw std::runtime_error("Cannot write the settings file: no file name");
  }
  int linkError = 0;
  const std::string target = FollowLinks(FileName, linkError);
  if (target.empty()) {
    ThrowWriteError(FileName, "following the link", linkError);
  }
  // Renaming over a FIFO, a device or a folder would destroy something that is not ours.
  struct stat existing {};
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    throw std::runtime_error("Cannot write the settings file \"" + FileName + "\": it is " +
                             KindOf(existing.st_mode) + ", not a regular file");
  }
  const std::string folder = FolderOf(target);

  std::string tempName;
  int fd = Temporary == TTemporary::UnnamedIfPossible
               ? open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
               : -1;
  const bool unnamed = fd >= 0;
  if (unnamed) {
    if (flock(fd, LOCK_EX) != 0) {
      const int error = errno;
      close(fd);
      ThrowWriteError(FileName, "locking the temporary file", error);
    }
  } else {
    fd = CreateNamedTemporary(target, tempName);
    if (fd < 0) {
      ThrowWriteError(FileName, "creating a temporary file", errno);
    }
  }
  const auto fail = [&](const char* What) {
    const int error = errno;
    if (!tempName.empty()) {
      unlink(tempName.c_str());
    }
    close(fd);
    ThrowWriteError(FileName, What, error);
  };

  // Keep the permissions of the file being replaced; the temporary is created private.
  const mode_t mode = exists ? (existing.st_mode & 07777) : 0644;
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
  if (unnamed) {
    // A file cannot be linked over an existing name: it gets a name of its own, then the rename.
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      tempName = target + "." + RandomSuffix();
      linked = LinkUnnamed(fd, tempName);
      if (!linked && errno != EEXIST) {
        break;
      }
    }
    if (!linked) {
      tempName.clear();
      fail("naming the temporary file");
    }
  }
  if (rename(tempName.c_str(), target.c_str()) != 0) {
    fail("replacing");
  }
  // Closing also ends the lock, after the temporary name is gone.
  if (close(fd) != 0) {
    ThrowWriteError(FileName, "closing", errno);
  }
  // Makes the rename itself durable; the new file is complete either way.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// Checked before opening, and again on what was opened, so that neither a FIFO (whose open
// waits for a writer) nor a device is ever read, and a folder is no huge read either.
std::string ReadSettingsFile(const std::string& FileName) {
  struct stat info {};
  if (stat(FileName.c_str(), &info) != 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && lstat(FileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      int ignored = 0;
      throw TSettingsNotAFile("The settings file \"" + FileName + "\" is a symbolic link to \"" +
                              FollowLinks(FileName, ignored) +
                              "\", which does not exist. Saving creates it.");
    }
    if (error == ELOOP) {
      throw TSettingsNotAFile("Cannot read the settings file \"" + FileName +
                              "\": its symbolic links lead in a circle");
    }
    ThrowReadError(FileName, error);
  }
  if (!S_ISREG(info.st_mode)) {
    throw TSettingsNotAFile("Cannot read the settings file \"" + FileName + "\": it is " +
                            KindOf(info.st_mode) + ", not a regular file");
  }
  const int fd = open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    ThrowReadError(FileName, errno);
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw TSettingsNotAFile("Cannot read the settings file \"" + FileName +
                            "\": it is not a regular file");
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
