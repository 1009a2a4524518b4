#pragma once

// Where the settings file lives, and what happens to one that fails to load.

#include <QString>

#include <string>

class TSchedule;

// The user's folder for the settings file, ending with a separator; made if missing (a
// failure to make it shows at the first save).
QString SettingsFolder();

// Keeps a file that failed to load beside it, as Path.damaged-YYYYMMDD-HHMMSS by the wall
// clock, with -2, -3, ... added if that name is taken. Returns the kept name; empty when
// neither renaming nor copying worked.
QString KeepDamagedFile(const QString& Path);

// Keeps a schedule that could not be saved at the end: Text is written beside Path as
// Path.unsaved-YYYYMMDD-HHMMSS by the wall clock (-2, -3, ... if taken), or under that name in
// the state folder ($XDG_STATE_HOME/Veltrano/Sonarelle/) when Path's folder cannot take it.
// Returns the name written; empty when neither worked.
QString KeepUnsavedText(const QString& Path, const std::string& Text);

// Loads Document from its FileName. A file that cannot be loaded is kept aside as
// KeepDamagedFile does (unless there is no regular file to keep) and Document stays empty.
// Returns what went wrong, for the user; empty when it loaded.
std::string LoadScheduleOrKeepDamaged(TSchedule& Document);
