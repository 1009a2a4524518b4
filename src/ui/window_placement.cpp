#include "ui/window_placement.h"

#include <algorithm>
#include <limits>

namespace {

// 64-bit edges: a stored Left of 2147483647 plus any width overflows 32 bits.
struct TEdges {
  int64_t left, top, right, bottom;  // right and bottom exclusive
};

TEdges EdgesOf(const TPlacement& P) {
  return {P.Left, P.Top, int64_t{P.Left} + std::max(P.Width, 0),
          int64_t{P.Top} + std::max(P.Height, 0)};
}

int64_t Overlap(int64_t Begin1, int64_t End1, int64_t Begin2, int64_t End2) {
  return std::max<int64_t>(0, std::min(End1, End2) - std::max(Begin1, Begin2));
}

// How far apart along one axis; zero when the spans touch or overlap.
int64_t Gap(int64_t Begin1, int64_t End1, int64_t Begin2, int64_t End2) {
  return std::max<int64_t>({0, Begin2 - End1, Begin1 - End2});
}

int32_t Within(int64_t Value, int64_t Low, int64_t High) {
  return static_cast<int32_t>(std::clamp(Value, Low, std::max(Low, High)));
}

}  // namespace

TPlacement FitOnScreens(const TPlacement& Placement, const std::vector<TPlacement>& Screens) {
  if (Screens.empty()) {
    return Placement;
  }
  const TEdges window = EdgesOf(Placement);
  const TPlacement* best = &Screens.front();
  int64_t bestArea = -1;
  // In double: the square of a gap between 32-bit coordinates can pass 64 bits.
  double bestDistance = std::numeric_limits<double>::max();
  for (const TPlacement& screen : Screens) {
    const TEdges s = EdgesOf(screen);
    const int64_t area = Overlap(window.left, window.right, s.left, s.right) *
                         Overlap(window.top, window.bottom, s.top, s.bottom);
    const double dx = static_cast<double>(Gap(window.left, window.right, s.left, s.right));
    const double dy = static_cast<double>(Gap(window.top, window.bottom, s.top, s.bottom));
    const double distance = dx * dx + dy * dy;
    if (area > bestArea || (area == 0 && bestArea == 0 && distance < bestDistance)) {
      best = &screen;
      bestArea = area;
      bestDistance = distance;
    }
  }
  TPlacement fitted;
  fitted.Width = Within(Placement.Width, 0, best->Width);
  fitted.Height = Within(Placement.Height, 0, best->Height);
  fitted.Left =
      Within(Placement.Left, best->Left, int64_t{best->Left} + best->Width - fitted.Width);
  fitted.Top = Within(Placement.Top, best->Top, int64_t{best->Top} + best->Height - fitted.Height);
  return fitted;
}
