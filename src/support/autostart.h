#pragma once

// The XDG autostart entry that starts the program when the user logs in. It is kept in the
// autostart folder only, so what Settings shows is what the desktop sees.

#include <QString>

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
QString AutostartFolder();
// <application id>.desktop in Folder.
QString AutostartEntryPath(const QString& Folder);
// Whether Folder holds an entry that the desktop runs: one switched off there with
// Hidden=true or X-GNOME-Autostart-enabled=false does not count.
bool StartsAtLogin(const QString& Folder);
// An entry starting Program with --minimized.
QString AutostartEntryText(const QString& Program);
// Writes the entry (the folder is made when missing) or removes it. Throws
// std::runtime_error naming the file when it cannot be written or removed.
void SetStartAtLogin(const QString& Folder, bool Enabled, const QString& Program);
