#pragma once

// File > Export... and Import...: the timetable out to and in from a JSON or CSV file, by the
// file's extension, through the schedule's session as the command line's --export and
// --import do. The window is the program running the schedule, so it imports itself.

#include <QString>

#include <functional>

class QMenu;
class QWidget;

struct TTimetableFileChoice {
  // Asks for the file to write (Save true) or read; empty means cancelled. Replaceable so that
  // tests choose a file without a modal dialog.
  using TAsk = std::function<QString(QWidget* Owner, bool Save)>;
  static TAsk Ask;
};

// Adds "Export..." and "Import..." to FileMenu, working on the session of the program's
// schedule and showing what happened over Owner.
void AddTimetableMenuItems(QMenu* FileMenu, QWidget* Owner);

// The commands themselves, for the menu and for tests.
void ExportTimetableFromWindow(QWidget* Owner);
void ImportTimetableFromWindow(QWidget* Owner);
