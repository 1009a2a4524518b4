#include "remote/password.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

// Echo off while the password is typed; put back however the read ends.
class TNoEcho {
 public:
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

// Written beside the file and renamed over it, so a half-written hash never locks anyone out.
void WriteWhole(const std::string& Path, const std::string& Text) {
  const std::string temporary = Path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
  }
  // An old .new left by another user's umask keeps its mode otherwise.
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
  const int error = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), Path.c_str()) != 0) {
    const std::string why = std::strerror(ok ? errno : error);
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + Path + ": " + why);
  }
}

}  // namespace

QString PasswordFileOf(const QString& SettingsFile) {
  return QFileInfo(SettingsFile).absoluteDir().filePath(QStringLiteral("remote-password"));
}

std::string HashPassword(const std::string& Password) {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium cannot start");
  }
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, Password.data(), Password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("not enough memory to hash the password");
  }
  return hash;
}

bool PasswordMatches(const std::string& Hash, const std::string& Password) {
  if (sodium_init() < 0) {
    return false;
  }
  return crypto_pwhash_str_verify(Hash.c_str(), Password.data(), Password.size()) == 0;
}

int SetPasswordFromInput(const QString& SettingsFile, std::istream& In, std::ostream& Err) {
  std::string password;
  {
    TNoEcho noEcho;
    if (noEcho.Active()) {
      Err << "Password for remote access: " << std::flush;
    }
    std::getline(In, password);
    if (noEcho.Active()) {
      Err << '\n';
    }
  }
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  if (password.empty()) {
    Err << "sonarelle: no password given; nothing was changed.\n";
    return 2;
  }
  const std::string error = StorePassword(SettingsFile, password);
  sodium_memzero(password.data(), password.size());
  if (!error.empty()) {
    Err << "sonarelle: " << error << '\n';
    return 1;
  }
  Err << "sonarelle: the remote access password is set ("
      << PasswordFileOf(SettingsFile).toStdString() << ").\n";
  return 0;
}

std::string StorePassword(const QString& SettingsFile, const std::string& Password) {
  const QString file = PasswordFileOf(SettingsFile);
  try {
    QDir().mkpath(QFileInfo(file).absolutePath());
    WriteWhole(file.toStdString(), HashPassword(Password) + "\n");
  } catch (const std::exception& error) {
    return error.what();
  }
  return {};
}

std::optional<std::string> ReadPasswordHash(const QString& SettingsFile) {
  const std::string file = PasswordFileOf(SettingsFile).toStdString();
  std::ifstream in(file);
  if (!in) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
  }
  std::string hash;
  std::getline(in, hash);
  if (hash.empty()) {
    return std::nullopt;
  }
  return hash;
}
