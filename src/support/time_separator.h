#pragma once

#include <QString>

#include <string>

// The separator between hours and minutes in a Qt time format such as "HH:mm:ss"; ":" when
// the format has no single-character separator there.
std::string TimeSeparatorOf(const QString& TimeFormat);
// The user's time separator.
std::string LocaleTimeSeparator();
