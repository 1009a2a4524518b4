#pragma once

// Whether an event's file is there to be played, asked on the preparing thread so that a
// path that stops answering (a network share or drive that hangs) holds up no other event.

#include <functional>
#include <string>

enum class TFileKind { Regular, Missing, Other, NoAnswer };

// What the file system is asked; the real check (stat) unless a test sets another. Empty
// restores the real one. Runs on a thread of its own, which it may hold for ever.
using TFileProbe = std::function<TFileKind(const std::string& Path)>;
void SetFileProbe(TFileProbe Probe);

// The probe's answer for Path, waited for at most kFileProbeWaitMs from when the path was
// first asked: a path still unanswered past that answers NoAnswer at once, however often it
// is asked, until its probe returns.
TFileKind CheckEventFile(const std::string& Path);
constexpr int kFileProbeWaitMs = 500;
