/*
 * Tests FitOnScreens, which takes a stored window placement and the screens' available rectangles
 * and returns the placement fitted onto them. The cases cover int32 extremes, huge and negative
 * sizes, a panel, gaps between screens and a window overlapping two screens. PrintTo lets gtest
 * show a TPlacement as "left,top WxH" when a comparison fails.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "ui/window_placement.h"

namespace {

// The int32 extremes are used as coordinates and sizes so that the cases reach both ends of the
// range.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

}  // namespace

// Found by argument-dependent lookup, so it lives beside TPlacement.
static void PrintTo(const TPlacement& P, std::ostream* Out) {
  *Out << P.Left << "," << P.Top << " " << P.Width << "x" << P.Height;
}

TEST(WindowPlacement, StoredPlacementsComeOntoTheScreens) {
  // Two screens side by side, the right one smaller and lower; a panel takes the top 30 of the
  // left one.
  const std::vector<TPlacement> two = {{0, 30, 1920, 1050}, {1920, 200, 1280, 1024}};
  // Each row has a name, the placement as stored and the placement FitOnScreens must return for
  // the two screens.
  const struct {
    const char* what;
    TPlacement stored;
    TPlacement fitted;
  } cases[] = {
      {"on a screen: unchanged", {200, 120, 760, 420}, {200, 120, 760, 420}},
      {"filling the screen exactly", {0, 30, 1920, 1050}, {0, 30, 1920, 1050}},
      {"too large", {10, 40, 2147483647, 100000}, {0, 30, 1920, 1050}},
      {"too large and far out", {kMax, kMax, kMax, kMax}, {1920, 200, 1280, 1024}},
      {"16777215 as Qt writes back a huge size", {0, 0, 16777215, 16777215}, {0, 30, 1920, 1050}},
      {"negative sizes", {100, 100, kMin, -5}, {100, 100, 0, 0}},
      {"under the panel", {100, 0, 700, 300}, {100, 30, 700, 300}},
      {"partly past the right edge of the right screen",
       {3000, 300, 700, 300},
       {2500, 300, 700, 300}},
      {"off every screen to the left", {-50000, 500, 700, 300}, {0, 500, 700, 300}},
      {"off every screen far down right", {kMax - 10, kMax - 10, 700, 300}, {2500, 924, 700, 300}},
      {"off every screen far up left", {kMin, kMin, 700, 300}, {0, 30, 700, 300}},
      {"below the gap under the left screen: the left is nearer",
       {800, 1300, 700, 300},
       {800, 780, 700, 300}},
      {"mostly on the right screen", {1800, 400, 700, 300}, {1920, 400, 700, 300}},
      {"mostly on the left screen", {1500, 400, 700, 300}, {1220, 400, 700, 300}},
      {"taller than the smaller screen it overlaps most",
       {2000, 200, 1000, 2000},
       {2000, 200, 1000, 1024}},
  };
  // For example, "mostly on the left screen" spans 1500 to 2200, 420 px on the left screen against
  // 280 px on the right, so it is pushed back to 1920-700 = 1220. "far down right" ends at the
  // right screen's bottom-right corner: 3200-700 = 2500 and 1224-300 = 924.
  for (const auto& c : cases) {
    // Adds the row's name to any failure reported in this pass of the loop.
    SCOPED_TRACE(c.what);
    // EXPECT_EQ uses TPlacement's operator== and prints both sides through PrintTo.
    EXPECT_EQ(FitOnScreens(c.stored, two), c.fitted);
  }

  // Without a screen nothing can be known: the placement passes unchanged.
  EXPECT_EQ(FitOnScreens({kMax, 0, kMax, 7}, {}), (TPlacement{kMax, 0, kMax, 7}));
}
