// The splash's process-wide state, shared by the window and control parts.
// Internal to the splash library.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace pellomar::splash_detail {

struct SplashState {
  // Set on the main thread by init() before any splash thread exists, then only
  // read (the threads are started after `ready` is set).
  Display* disp = nullptr;
  int s = 0;
  Visual* vis = nullptr;
  int depth = 0;
  Colormap cm = 0;
  unsigned long white = 0;
  Window win = 0;
  GC gc = nullptr;
  XColor greyColour{};
  XImage* trackImage = nullptr;
  XImage* progressImage = nullptr;
  XImage* progressIndefiniteImage = nullptr;
  int maxFrames = 0;
  int scrollbar_padding_from_edges = 0;
  // True once init() has everything a frame needs; every operation checks it,
  // and checks it again under `lock` before it calls Xlib. False again once
  // the connection is lost.
  std::atomic<bool> ready{false};
  // Set for good when the connection to the display is lost.
  std::atomic<bool> displayLost{false};

  // Serialises frames and guards everything below it. Never destroyed: the
  // threads may draw until the process exits.
  std::mutex lock;
  Pixmap double_buffer = 0;  // off-screen copy of the whole window
  XImage* splashImage = nullptr;
  Pixmap picture = 0;  // splashImage uploaded once, copied into every frame
  unsigned image_width = 100;
  unsigned image_height = 100;
  int splashBuffer = 0;
  int progressPercent = 0;
  int currentFrame = 0;
  bool windowGone = false;  // another client destroyed the window

  // Main thread only (showSplash).
  bool eventThreadStarted = false;
  bool refreshThreadStarted = false;
};

// What the current thread is to the splash, for a lost display (see the I/O
// error handler): kSetUp opens the display and makes the window; kDrawing are
// the event and refresh threads, each of whose Xlib calls is made under
// `lock`; kOther is every other thread.
enum class ThreadRole { kOther, kSetUp, kDrawing };
extern thread_local ThreadRole threadRole;

// The one state, created on first use and deliberately never destroyed, so that
// no destructor runs at exit while the splash threads still draw.
SplashState& splashState();

// The margin drawing uses: splashBuffer limited to 0..kSplashMaxMargin.
int effectiveMargin(const SplashState& st);
// Window width and height, with or without the bar row.
unsigned windowWidth(const SplashState& st);
unsigned windowHeight(const SplashState& st, bool withBar);

// Draws one frame; `lock` must be held.
void drawFrameLocked(SplashState& st);
// Stores a clamped progress state and draws a frame, unless it is already the
// current one (then returns false); `lock` must be held.
bool setProgressLocked(SplashState& st, int percent);

}  // namespace pellomar::splash_detail
