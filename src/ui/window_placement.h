#pragma once

// Where a window may go: a stored placement brought onto the screens there are.

#include <cstdint>
#include <vector>

struct TPlacement {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;

  bool operator==(const TPlacement&) const = default;
};

// Placement fitted to the screen it overlaps most, or, when it overlaps none, to the nearest:
// no larger than that screen (a size below zero becomes zero) and moved as little as needed to
// lie wholly on it. Screens are available areas with positive sizes; with none, Placement is
// returned unchanged.
TPlacement FitOnScreens(const TPlacement& Placement, const std::vector<TPlacement>& Screens);
