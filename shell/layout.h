#pragma once

#include <array>
#include <optional>

#include "platform/twips.h"

namespace shell {

enum class WindowState { Normal, Maximized, Minimized };

using platform::kTwipsPerPixel;

// The main window's layout in twips, for a window of outer size W x H with a
// toolbar of height T and a strip of height P.
struct LayoutPlan {
    bool toTray = false;
    int treeWidth = 0, treeHeight = 0;
    int gridWidth = 0, gridHeight = 0;
    int pictureWidth = 0, pictureTop = 0;
    std::array<int, 4> panelWidths{};
    std::array<int, 4> columnWidths{};
};

LayoutPlan computeLayout(WindowState state, int W, int H, int T, int P);

// The status panels' widths in pixels: the design's `widths` where each
// panel's text fits, else wide enough for its text (`needs`), the room taken
// from the panels with more than their text needs, the last ones first.
// Where the window is too narrow for every text, the design's widths stay.
std::array<int, 4> fitPanelWidths(std::array<int, 4> widths, const std::array<int, 4>& needs);

}  // namespace shell
