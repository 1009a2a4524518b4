#pragma once

// Where the settings file lives, and what happens to one that fails to load.

#include <QString>

// The user's folder for the settings file, ending with a separator; made if missing (a
// failure to make it shows at the first save).
QString SettingsFolder();

// Keeps a file that failed to load beside it, as Path.damaged-YYYYMMDD-HHMMSS by the wall
// clock, with -2, -3, ... added if that name is taken. Returns the kept name; empty when
// neither renaming nor copying worked.
QString KeepDamagedFile(const QString& Path);
