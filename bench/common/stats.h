#pragma once

#include <algorithm>
#include <vector>

// The middle value (the upper one of an even count); Values must not be empty.
inline double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}
