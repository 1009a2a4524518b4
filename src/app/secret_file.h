#pragma once

// Secrets a person types once and the program keeps beside its settings file: read without
// echo, written so that no other user can ever read them.

#include <iosfwd>
#include <string>

// One line from In, without echo when standard input is a terminal (Prompt goes to Err
// then); a trailing CR is dropped.
std::string ReadSecretLine(std::istream& In, std::ostream& Err, const std::string& Prompt);

// Replaces Path whole with Text: written beside it with mode 0600 from the start, synced and
// renamed over it, so the secret is never readable by others nor half written. Makes the
// folder when missing. Throws std::runtime_error naming the file on failure.
void WriteOwnerOnlyFile(const std::string& Path, const std::string& Text);

// Overwrites the secret's bytes before the memory goes back.
void WipeSecret(std::string& Secret);
