#include "shell/layout.h"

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
    plan.panelWidths = {twips(W * 0.2), twips(W * 0.2), twips(W * 0.3), twips(W * 0.3)};
    plan.pictureWidth = W;
    if (state == WindowState::Maximized) {
        plan.treeWidth = twips(W * 0.23);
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

}  // namespace shell
