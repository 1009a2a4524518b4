#pragma once

// What must hold before FFmpeg, or any reader of ours, opens an audio file.

#include <string>

namespace sndengine {

// Empty when Path names a regular file that opens and reads; otherwise why not, for a message
// ("it is a FIFO, not a regular file", "Permission denied", ...). Never blocks: the kind of file
// is known before the open, the open cannot wait for a writer, and a device is never opened.
std::string RegularFileProblem(const std::string& Path);

}  // namespace sndengine
