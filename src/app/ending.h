#pragma once

// The end of the program on a signal, with the windows and without: the schedule is saved, and
// when it cannot be, it is kept elsewhere and the program ends all the same, non-zero.

#include <functional>
#include <string>

class TAutoSave;
class TSchedule;

using TEndingReport = std::function<void(const std::string& Text)>;

// Writes the line to standard error, naming the program.
void WriteEndingFailure(const std::string& Text);

// The file could not be written (Error says why): the schedule's text is kept beside it or in
// the state folder (KeepUnsavedText) and Report is told both. Returns the exit status, 1.
int KeepUnsavedSchedule(const TSchedule& Document, const std::string& Error,
                        const TEndingReport& Report);

// Waits for the write in flight, then saves the document; on failure KeepUnsavedSchedule.
// Returns the exit status: 0 when saved.
int SaveAtEnd(TSchedule& Document, TAutoSave& Saver, const TEndingReport& Report);
