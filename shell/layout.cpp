/*
 * Computes the main window's layout in twips from its outer size and bar heights, and widens
 * status panels to fit their texts. Minimized only asks for the tray. Maximized scales with the
 * window, and normal uses fixed design sizes.
 */
#include "shell/layout.h"

#include <algorithm>
#include <cmath>

namespace shell {

namespace {
int twips(double value) { return static_cast<int>(std::lround(value)); }
}  // namespace

LayoutPlan computeLayout(WindowState state, int W, int H, int T, int P) {
    LayoutPlan plan;
    if (state == WindowState::Minimized) {
        plan.toTray = true;
        return plan;
    }
    // The panels take 20, 20, 30 and 30 percent: W = 15000 gives 3000, 3000, 4500 and 4500.
    plan.panelWidths = {twips(W * 0.2), twips(W * 0.2), twips(W * 0.3), twips(W * 0.3)};
    plan.pictureWidth = W;
    if (state == WindowState::Maximized) {
        plan.treeWidth = twips(W * 0.23);
        // For H = 12000, T = 600 and P = 400, this gives 9800.
        plan.treeHeight = H - T - P - 1200;
        plan.gridHeight = H - T - P - 1200;
        plan.gridWidth = twips(W * 0.81 - 300);
        plan.pictureTop = H - P - T - 750;
        plan.columnWidths = {600, 1500, 900, plan.gridWidth - 3500};
    } else {
        plan.treeWidth = 3495;
        plan.treeHeight = 8295;
        plan.gridWidth = 10935;
        plan.gridHeight = 8295;
        plan.pictureTop = 8880;
        plan.columnWidths = {600, 1500, 900, 8000};
    }
    return plan;
}

std::array<int, 4> fitPanelWidths(std::array<int, 4> widths, const std::array<int, 4>& needs) {
    int missing = 0;
    int spare = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        missing += std::max(0, needs[i] - widths[i]);
        spare += std::max(0, widths[i] - needs[i]);
    }
    // Widths {100,100,150,150} with needs {130,80,100,140}: missing is 30 and spare is 80. The
    // first panel rises to 130, the last gives 10 (to 140) and the third gives 20 (to 130), which
    // gives {130,100,130,140}.
    if (missing == 0 || missing > spare) return widths;
    for (size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], needs[i]);
    for (size_t i = widths.size(); i-- > 0 && missing > 0;) {
        const int give = std::min(missing, std::max(0, widths[i] - needs[i]));
        widths[i] -= give;
        missing -= give;
    }
    return widths;
}

}  // namespace shell
