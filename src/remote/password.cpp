/*
 * Keeps the remote access password as a libsodium password-hash string in a file named
 * remote-password in the settings file's folder. SetPasswordFromInput reads a line and passes it
 * to StorePassword, which hashes it and writes it with WriteOwnerOnlyFile. ReadPasswordHash reads
 * that first line back, and PasswordMatches checks a candidate against it. Each libsodium entry
 * calls sodium_init first, so no setup order is needed.
 */
#include "remote/password.h"

#include <sodium.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "app/secret_file.h"

QString PasswordFileOf(const QString& SettingsFile) {
  return QFileInfo(SettingsFile).absoluteDir().filePath(QStringLiteral("remote-password"));
}

std::string HashPassword(const std::string& Password) {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium cannot start");
  }
  // The string form holds the algorithm, its limits and the salt beside the hash, so the stored
  // line alone is enough to verify later.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, Password.data(), Password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::runtime_error("not enough memory to hash the password");
  }
  // Building the std::string stops at the terminating NUL that crypto_pwhash_str writes.
  return hash;
}

bool PasswordMatches(const std::string& Hash, const std::string& Password) {
  if (sodium_init() < 0) {
    // A libsodium that cannot start counts as a mismatch instead of throwing, so the caller just
    // refuses the password.
    return false;
  }
  return crypto_pwhash_str_verify(Hash.c_str(), Password.data(), Password.size()) == 0;
}

int SetPasswordFromInput(const QString& SettingsFile, std::istream& In, std::ostream& Err) {
  std::string password = ReadSecretLine(In, Err, "Password for remote access: ");
  if (password.empty()) {
    Err << "sonarelle: no password given; nothing was changed.\n";
    // Status 2 means nothing was given; 1 below means storing failed.
    return 2;
  }
  const std::string error = StorePassword(SettingsFile, password);
  // The plain text is wiped whether or not storing worked.
  WipeSecret(password);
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
    WriteOwnerOnlyFile(file.toStdString(), HashPassword(Password) + "\n");
  } catch (const std::exception& error) {
    // The text of a hashing or writing failure becomes the result; "" means stored.
    return error.what();
  }
  return {};
}

std::optional<std::string> ReadPasswordHash(const QString& SettingsFile) {
  const std::string file = PasswordFileOf(SettingsFile).toStdString();
  std::ifstream in(file);
  if (!in) {
    // A missing file means no password is set; any other open failure throws with the system's
    // reason.
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw std::runtime_error("cannot read " + file + ": " + std::strerror(errno));
  }
  std::string hash;
  // Only the first line is read; getline drops the "\n" that StorePassword appends.
  std::getline(in, hash);
  // An empty file counts as no password set.
  if (hash.empty()) {
    return std::nullopt;
  }
  return hash;
}
