// Screenshots of a window taken through a separate X connection, as another
// client sees it on the screen.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellomar::testing {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows from the top

  bool empty() const { return pixels.empty(); }
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// The window's current contents (it must be mapped and on screen); empty when
// XGetImage fails.
Screenshot captureWindow(Display* display, Window window);

// Saves a screenshot as an RGB PNG; false with the reason in `why`.
bool saveScreenshot(const std::string& path, const Screenshot& shot, std::string& why);

}  // namespace pellomar::testing
