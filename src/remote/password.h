#pragma once

// The remote access password: only its Argon2id hash is kept, in remote-password (mode 0600)
// beside the settings file.

#include <QString>

#include <iosfwd>
#include <optional>
#include <string>

QString PasswordFileOf(const QString& SettingsFile);

// Reads one line from In (without echo when In is a terminal) and stores its hash, replacing
// the file whole. Returns the exit status; what went wrong goes to Err.
int SetPasswordFromInput(const QString& SettingsFile, std::istream& In, std::ostream& Err);

// Stores the hash of Password (not empty), replacing the file whole; what went wrong, else "".
std::string StorePassword(const QString& SettingsFile, const std::string& Password);

// The stored hash; nullopt when none is set. Throws std::runtime_error when the file is there
// but cannot be read.
std::optional<std::string> ReadPasswordHash(const QString& SettingsFile);

// Slow on purpose (Argon2id): never on the UI thread nor the server's IO thread.
bool PasswordMatches(const std::string& Hash, const std::string& Password);
std::string HashPassword(const std::string& Password);
