#pragma once

// Values of the settings file that load but cannot do what they say. They are kept as stored,
// so the file saves as it was read; these say what is wrong with them.

#include <cstdint>
#include <string>
#include <vector>

class TDayTypeList;
class TEvent;

// The number the user knows an output position by (counted from 1), for any stored position.
std::string OutputNumberText(int32_t Position);

// Appends a line for each value of Event that keeps it from ever playing; Types are the
// schedule's day types.
void AddUnplayableValues(const TEvent& Event, const TDayTypeList& Types,
                         std::vector<std::string>& Problems);
