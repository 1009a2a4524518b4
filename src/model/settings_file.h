#pragma once

// The settings file on disk: read whole, replaced whole.

#include <string>

// Only a regular file is read; throws std::runtime_error naming the file.
std::string ReadSettingsFile(const std::string& FileName);

// Replaces FileName as a whole: the old file stays intact unless the new one is complete and
// on disk. Throws std::runtime_error naming the file.
void WriteFileAtomically(const std::string& FileName, const std::string& Text);
