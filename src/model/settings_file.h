#pragma once

// The settings file on disk: read whole, replaced whole.

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>

// There is no file to read and nothing to keep aside: a link that leads nowhere or in a circle,
// or a FIFO, socket, device or folder in the file's place.
class TSettingsNotAFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What stands in a file's place when it is no regular file: "a FIFO", "a folder", "a device"...
const char* FileKindOf(mode_t Mode);

// Only a regular file is read, and nothing is opened in a way that can block (a FIFO in its
// place is an error at once). Throws std::runtime_error naming the file: TSettingsNotAFile
// when there is no regular file, only a link or something else.
std::string ReadSettingsFile(const std::string& FileName);

// How the new text is written before it replaces the file: unnamed (O_TMPFILE) where the file
// system allows, else under a name; Named is what a file system without unnamed files gets.
enum class TTemporary { UnnamedIfPossible, Named };

// Replaces FileName as a whole: the old file stays intact unless the new one is complete and
// on disk. A link is followed to the file it names, which is created when missing. Throws
// std::runtime_error naming the file.
void WriteFileAtomically(const std::string& FileName, const std::string& Text,
                         TTemporary Temporary = TTemporary::UnnamedIfPossible);

// A temporary that WriteFileAtomically may leave beside Target's file when killed: Target's
// name, a dot and six letters or digits (the pattern mkostemp fills).
bool IsTemporaryNameOf(std::string_view TargetName, std::string_view Name);

// Deletes the temporaries beside FileName's file (links followed) that no running save owns:
// a save holds an exclusive flock on its temporary for as long as the name exists. Returns how
// many were deleted; failures are skipped.
int RemoveStaleTemporaries(const std::string& FileName);
