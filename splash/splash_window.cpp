// Splash window and rendering: the display connection, the window and its
// drawing resources, and the drawing of one frame.
#include "splash/splash_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "splash/png_image.h"
#include "splash/splash.h"
#include "splash/splash_state.h"
#include "splash/tiles.h"
#include "splash/xlib_library.h"

namespace pellomar {
namespace splash_detail {

thread_local ThreadRole threadRole = ThreadRole::kOther;

SplashState& splashState() {
  // Leaked on purpose: see the declaration.
  static SplashState* const state = new SplashState();
  return *state;
}

int effectiveMargin(const SplashState& st) {
  return std::clamp(st.splashBuffer, 0, kSplashMaxMargin);
}

unsigned windowWidth(const SplashState& st) {
  return st.image_width + 2 * static_cast<unsigned>(effectiveMargin(st));
}

unsigned windowHeight(const SplashState& st, bool withBar) {
  return st.image_height + 2 * static_cast<unsigned>(effectiveMargin(st)) +
         (withBar ? static_cast<unsigned>(kSplashBarHeight) : 0U);
}

namespace {

std::atomic<unsigned long> ignoredXErrors{0};

// Protocol errors are reported (the first few) and ignored: the splash is a
// courtesy, and an error such as a window destroyed by another client must not
// end the install the way Xlib's default handler would.
int ignoreXError(Display*, XErrorEvent* error) {
  const unsigned long count = ++ignoredXErrors;
  if (count <= 5) {
    std::fprintf(stderr, "[Splash] Ignoring X error %u (request %u.%u)\n", error->error_code,
                 error->request_code, error->minor_code);
  }
  return 0;
}

// A lost connection (the server ended, the session closed) ends the splash and
// nothing else: Xlib's default ends the process, which would stop an install
// halfway. The splash is marked lost first, so that no thread calls Xlib on
// that connection again: every call is made under the state's lock (the
// set-up's aside) and checks `ready` there first. With libX11 1.7 or later
// the exit handler below returns, and so does the call that met the loss,
// on whichever thread. An older libX11 ends the process when this handler
// returns: one of the splash's own threads then never returns from it (it
// gives up the lock and sleeps until the process ends), while any other
// thread returns and the run ends, as it always did there.
int onDisplayLost(Display*) {
  SplashState& st = splashState();
  st.ready = false;
  if (!st.displayLost.exchange(true)) {
    std::printf("[Splash] The connection to the display was lost; going on without a splash\n");
    std::fflush(stdout);
  }
  if (xlib::api().XSetIOErrorExitHandler != nullptr || threadRole == ThreadRole::kOther) return 0;
  if (threadRole == ThreadRole::kDrawing) st.lock.unlock();
  for (;;) pause();
}

void keepRunningAfterDisplayLost(Display*, void*) {}

// Puts the part (srcX, 0, width, full height) of a tile at (x, y).
void putTile(const SplashState& st, XImage* tile, int srcX, int x, int y, int width) {
  if (width <= 0) return;
  xlib::api().XPutImage(st.disp, st.double_buffer, st.gc, tile, srcX, 0, x, y, static_cast<unsigned>(width),
                        static_cast<unsigned>(tile->height));
}

// The determinate bar: fill tiles from the left to the fill end, then track
// tiles to the right edge. Neighbouring tiles overlap by one column, so each
// covers the darker right-hand column of the one before; the track, drawn last,
// covers any fill column beyond the fill end.
void drawDeterminateBar(const SplashState& st, int percent, int pad, int right, int top) {
  const int fillEnd = percent == 100 ? right : (right - pad) * percent / 100;
  const int fillStep = tiles::progress_w - 1;
  for (int x = pad; x < fillEnd; x += fillStep) {
    const int width = x + tiles::progress_w <= fillEnd ? tiles::progress_w
                                                       : std::min(right - x, tiles::progress_w);
    putTile(st, st.progressImage, 0, x, top, width);
  }
  const int trackStep = tiles::track_w - 1;
  for (int x = fillEnd; x < right; x += trackStep) {
    const int width = x + tiles::track_w <= right ? tiles::track_w : right - x;
    putTile(st, st.trackImage, 0, x, top, width);
  }
}

// The indefinite bar: abutting striped tiles, the row starting currentFrame
// pixels right of one tile width before the left edge.
void drawIndefiniteBar(SplashState& st, int pad, int right, int top) {
  // The counter runs 1, 2, ..., maxFrames, 0: offsets -maxFrames and 0 look
  // alike, so the stripes pause for one frame each cycle.
  st.currentFrame += 1;
  if (st.currentFrame > st.maxFrames) st.currentFrame = 0;
  const int tileWidth = tiles::progress_indefinite_w;
  for (int x = pad + st.currentFrame - st.maxFrames; x < right; x += tileWidth) {
    if (x < pad) {
      putTile(st, st.progressIndefiniteImage, pad - x, pad, top, tileWidth - (pad - x));
    } else {
      putTile(st, st.progressIndefiniteImage, 0, x, top, std::min(tileWidth, right - x));
    }
  }
}

}  // namespace

void drawFrameLocked(SplashState& st) {
  // Before configureSplash there is nothing to draw into; after another client
  // destroyed the window there is nothing to show it in, and after the
  // connection was lost nothing to show it on.
  if (!st.ready || st.double_buffer == 0 || st.windowGone) return;
  const int margin = effectiveMargin(st);
  const unsigned width = windowWidth(st);
  // Always with the bar row: whatever lies outside the buffer is clipped.
  const unsigned height = windowHeight(st, true);

  xlib::api().XSetForeground(st.disp, st.gc, st.white);
  xlib::api().XFillRectangle(st.disp, st.double_buffer, st.gc, 0, 0, width, height);
  if (st.picture != 0) {
    xlib::api().XCopyArea(st.disp, st.picture, st.double_buffer, st.gc, 0, 0, st.image_width, st.image_height,
                          margin, margin);
  }

  // The frame runs round the whole window, the bar row included once a bar is shown.
  const unsigned frameHeight =
      st.progressPercent == kSplashBarHidden ? height - kSplashBarHeight : height;
  xlib::api().XSetForeground(st.disp, st.gc, st.greyColour.pixel);
  xlib::api().XDrawRectangle(st.disp, st.double_buffer, st.gc, 0, 0, width - 1, frameHeight - 1);

  const int pad = st.scrollbar_padding_from_edges;
  const int right = static_cast<int>(width) - pad;
  const int top = static_cast<int>(height) - pad - kSplashBarHeight;
  if (st.progressPercent >= 0 && st.progressPercent <= 100) {
    drawDeterminateBar(st, st.progressPercent, pad, right, top);
  } else if (st.progressPercent == kSplashBarIndefinite) {
    drawIndefiniteBar(st, pad, right, top);
  }

  xlib::api().XCopyArea(st.disp, st.double_buffer, st.win, st.gc, 0, 0, width, height, 0, 0);
  xlib::api().XFlush(st.disp);
}

}  // namespace splash_detail

using splash_detail::SplashState;
using splash_detail::splashState;

namespace {

// Creates a tile image from its table; nullptr (after `failure`) when Xlib
// cannot create it.
XImage* createTile(const SplashState& st, const unsigned char* table, int width, int height,
                   const char* failure) {
  XImage* image =
      xlib::api().XCreateImage(st.disp, st.vis, static_cast<unsigned>(st.depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image != nullptr) {
    image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->height),
                                                 static_cast<std::size_t>(image->bytes_per_line)));
    if (image->data == nullptr) {
      XDestroyImage(image);
      image = nullptr;
    }
  }
  if (image == nullptr) {
    std::puts(failure);
    return nullptr;
  }
  copyImageData(image, table);
  return image;
}

// Undoes a set-up that cannot be used: the connection is closed (which releases
// the window and everything on the server) and the splash behaves as if no
// display had been found.
void abandonDisplay(SplashState& st) {
  for (XImage** tile : {&st.progressImage, &st.progressIndefiniteImage, &st.trackImage}) {
    if (*tile != nullptr) XDestroyImage(*tile);
    *tile = nullptr;
  }
  xorg_initialize(nullptr, 0, 0, nullptr);
  xlib::api().XCloseDisplay(st.disp);
  st.disp = nullptr;
  st.win = 0;
  st.gc = nullptr;
}

}  // namespace

namespace splash {

Display* getDisplay() {
  SplashState& st = splashState();
  if (st.disp != nullptr) return st.disp;
  // Xlib takes the display from DISPLAY: without one it would open nothing,
  // so the library is not even loaded.
  const char* displayName = std::getenv("DISPLAY");
  if (displayName == nullptr || *displayName == '\0') return nullptr;
  const xlib::Api* x = xlib::load();
  if (x == nullptr) return nullptr;
  if (x->XInitThreads() == 0) std::puts("Warning: XInitThread failed!");
  st.disp = x->XOpenDisplay(nullptr);
  if (st.disp != nullptr) {
    // A spawned java must not inherit the connection.
    const int fd = ConnectionNumber(st.disp);
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return st.disp;
}

}  // namespace splash

namespace {

// How long the display may take to answer everything the splash asks of it
// before it is shown. A display that accepts a connection and never answers
// would otherwise hold the run for as long as it stays silent.
constexpr std::chrono::seconds kDisplayDeadline{4};

// Opens the display and makes the window and its drawing resources: the X
// round trips of the splash before it is shown. True when the splash is
// ready for use. Runs on a thread of its own (see init).
bool setUpSplash(SplashState& st, const char* displayName) {
  if (splash::getDisplay() == nullptr) {
    std::fflush(stdout);
    std::fprintf(stderr, "[Splash] Can't open display %s\n", displayName);
    return false;
  }
  std::puts("[Splash] Initialising X connection...");
  xlib::api().XSetErrorHandler(splash_detail::ignoreXError);
  xlib::api().XSetIOErrorHandler(splash_detail::onDisplayLost);
  if (xlib::api().XSetIOErrorExitHandler != nullptr) {
    xlib::api().XSetIOErrorExitHandler(st.disp, splash_detail::keepRunningAfterDisplayLost, nullptr);
  }

  st.s = DefaultScreen(st.disp);
  st.vis = DefaultVisual(st.disp, st.s);
  st.depth = DefaultDepth(st.disp, st.s);
  st.cm = DefaultColormap(st.disp, st.s);
  st.white = WhitePixel(st.disp, st.s);

  st.win = xlib::api().XCreateSimpleWindow(st.disp, RootWindow(st.disp, st.s), 200, 200, st.image_width,
                                           st.image_height, 0, st.white, st.white);
  xlib::api().XSelectInput(st.disp, st.win, ExposureMask | StructureNotifyMask);
  xorg_initialize(st.disp, st.win, st.depth, st.vis);

  // Asks the window manager for an undecorated splash window.
  const Atom windowType = xlib::api().XInternAtom(st.disp, "_NET_WM_WINDOW_TYPE", False);
  const Atom splashType = xlib::api().XInternAtom(st.disp, "_NET_WM_WINDOW_TYPE_SPLASH", False);
  xlib::api().XChangeProperty(st.disp, st.win, windowType, XA_ATOM, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(&splashType), 1);

  st.gc = xlib::api().XCreateGC(st.disp, st.win, 0, nullptr);
  st.progressImage = createTile(st, tiles::progress, tiles::progress_w, tiles::progress_h,
                                "[Splash] Failed to create XImage for progressImage");
  st.progressIndefiniteImage =
      createTile(st, tiles::progress_indefinite, tiles::progress_indefinite_w,
                 tiles::progress_indefinite_h,
                 "[Splash] Failed to create XImage for progressIndefiniteImage");
  st.maxFrames = tiles::progress_indefinite_w;
  st.trackImage = createTile(st, tiles::track, tiles::track_w, tiles::track_h,
                             "[Splash] Failed to create XImage for trackImage");

  xlib::api().XParseColor(st.disp, st.cm, "#D2D2D2", &st.greyColour);
  xlib::api().XAllocColor(st.disp, st.cm, &st.greyColour);

  // A missing tile or context would be used by every frame: go on without a splash.
  if (st.gc == nullptr || st.progressImage == nullptr || st.progressIndefiniteImage == nullptr ||
      st.trackImage == nullptr) {
    if (st.gc == nullptr) std::puts("[Splash] Failed to create the graphics context");
    abandonDisplay(st);
    return false;
  }
  // One more round trip: the server has taken everything so far.
  xlib::api().XSync(st.disp, False);
  return true;
}

// The hand-over between init and the thread that sets the splash up: only
// one of "set up in time" and "given up on" ever happens.
struct SetUpJob {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool givenUp = false;
};

// Set once the display did not answer in time: its thread may still be
// inside Xlib, so nothing here touches the display again.
std::atomic<bool> displayGivenUp{false};

}  // namespace

namespace splash {

void init() {
  const char* displayName = std::getenv("DISPLAY");
  if (displayName == nullptr) displayName = "(null)";
  std::puts("[Splash] init()");
  SplashState& st = splashState();
  if (displayGivenUp.load() || st.disp != nullptr) return;

  std::printf("[Splash] Connecting to display %s\n", displayName);
  // Xlib has no deadline of its own: the set-up runs on a thread that is
  // left behind, blocked, when the display does not answer in time. The run
  // then goes on without a splash, as it does without a display.
  auto job = std::make_shared<SetUpJob>();
  const std::string name = displayName;
  try {
    std::thread([job, name, &st] {
      splash_detail::threadRole = splash_detail::ThreadRole::kSetUp;
      const bool ready = setUpSplash(st, name.c_str());
      std::lock_guard<std::mutex> guard(job->lock);
      if (job->givenUp) return;
      // A display lost during the set-up is not used.
      if (ready && !st.displayLost) st.ready = true;
      job->done = true;
      job->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::puts("[Splash] Could not start the display set-up; going on without a splash");
    return;
  }
  std::unique_lock<std::mutex> guard(job->lock);
  if (!job->finished.wait_for(guard, kDisplayDeadline, [&] { return job->done; })) {
    job->givenUp = true;
    displayGivenUp.store(true);
    std::printf("[Splash] The display %s did not answer within %lld seconds; going on without a splash\n",
                displayName, static_cast<long long>(kDisplayDeadline.count()));
  }
}

void redraw() {
  SplashState& st = splashState();
  if (!st.ready) return;
  std::lock_guard<std::mutex> guard(st.lock);
  splash_detail::drawFrameLocked(st);
}

}  // namespace splash

Window splashWindow() {
  const SplashState& st = splashState();
  return st.ready ? st.win : 0;
}

unsigned long splashIgnoredXErrors() { return splash_detail::ignoredXErrors.load(); }

bool splashDisplayLost() { return splashState().displayLost.load(); }

}  // namespace pellomar
