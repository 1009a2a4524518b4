/*
 * Reads one secret line with terminal echo off, replaces a file whole with owner-only content, and
 * zeroes a string's bytes. TNoEcho saves the terminal settings, clears ECHO, and restores them in
 * its destructor, so echo returns however the read ends. The file is written as "Path.new",
 * synced, then renamed over Path.
 */
#include "app/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace {

// Echo off while the secret is typed; put back however the read ends.
class TNoEcho {
 public:
  // Only a terminal whose settings could be read is changed; otherwise fActive stays false and the
  // destructor restores nothing.
  TNoEcho() {
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &fSaved) == 0) {
      termios quiet = fSaved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      fActive = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~TNoEcho() {
    if (fActive) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &fSaved);
    }
  }
  TNoEcho(const TNoEcho&) = delete;
  TNoEcho& operator=(const TNoEcho&) = delete;
  bool Active() const { return fActive; }

 private:
  termios fSaved{};
  bool fActive = false;
};

}  // namespace

std::string ReadSecretLine(std::istream& In, std::ostream& Err, const std::string& Prompt) {
  std::string line;
  {
    // Scoped so echo returns before the line is trimmed; the prompt shows only when echo was
    // actually off.
    TNoEcho noEcho;
    if (noEcho.Active()) {
      Err << Prompt << std::flush;
    }
    std::getline(In, line);
    if (noEcho.Active()) {
      Err << '\n';
    }
  }
  // Input "abc\r\n" reads as "abc\r" and is returned as "abc".
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

void WriteOwnerOnlyFile(const std::string& Path, const std::string& Text) {
  QDir().mkpath(QFileInfo(QString::fromStdString(Path)).absolutePath());
  const std::string temporary = Path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
  }
  // An old .new left with a wider mode keeps it through O_CREAT.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t written = 0;
  while (ok && written < Text.size()) {
    const ssize_t n = ::write(fd, Text.data() + written, Text.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    written += n > 0 ? static_cast<size_t>(n) : 0;
  }
  ok = ok && ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno, so the first failure's reason is reported.
  const int error = errno;
  ok = (::close(fd) == 0) && ok;
  // When only rename fails, errno is the rename's; the temporary file is unlinked in every failing
  // case.
  if (!ok || ::rename(temporary.c_str(), Path.c_str()) != 0) {
    const std::string why = std::strerror(ok ? errno : error);
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + Path + ": " + why);
  }
}

void WipeSecret(std::string& Secret) {
  // Volatile writes keep the compiler from dropping the zeroing as dead stores before clear.
  volatile char* p = Secret.data();
  for (size_t i = 0; i < Secret.size(); ++i) {
    p[i] = 0;
  }
  Secret.clear();
}
