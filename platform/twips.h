#pragma once

namespace platform {

// Design positions and sizes are in twips; 15 twips make one pixel at 96 dpi.
inline constexpr int kTwipsPerPixel = 15;

}  // namespace platform
