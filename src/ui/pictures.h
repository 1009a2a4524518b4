#pragma once

#include <QFont>
#include <QIcon>

// The pictures of the menu, the toolbar and the grid, by their index: 0 Exit, 1 Settings,
// 2 About, 3 New, 4 Delete, 5 Edit, 6 Pause, 7 Run and the playing marker, 9 Stop All.
// The desktop's icon theme where it has the icon, our own otherwise; null for other indexes.
QIcon ImageList(int Index);

// The program's own icon, also shown in the notification area.
QIcon ProgramIcon();

// The one text size of every window (headings and the clock aside): the compact size the
// dialogs' fixed layouts were drawn for.
QFont ProgramFont();
