// Splash control: picture and window size, showing and hiding, the progress
// state, the margin, and the event and refresh threads.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "splash/png_image.h"
#include "splash/splash.h"
#include "splash/splash_state.h"
#include "splash/xlib_library.h"

namespace pellomar {

using splash_detail::SplashState;
using splash_detail::splashState;

namespace splash_detail {

bool setProgressLocked(SplashState& st, int percent) {
  if (!st.ready || percent == st.progressPercent) return false;
  if (st.progressPercent == kSplashBarHidden && percent != kSplashBarHidden) {
    // The bar row is added once and never taken away again.
    const unsigned width = windowWidth(st);
    const unsigned height = windowHeight(st, true);
    if (!st.windowGone) xlib::api().XResizeWindow(st.disp, st.win, width, height);
    if (st.double_buffer != 0) xlib::api().XFreePixmap(st.disp, st.double_buffer);
    st.double_buffer = xlib::api().XCreatePixmap(st.disp, RootWindow(st.disp, st.s), width, height,
                                                 static_cast<unsigned>(st.depth));
  }
  st.progressPercent = percent;
  drawFrameLocked(st);
  return true;
}

}  // namespace splash_detail

namespace {

// Takes the window's events as they come, repainting on exposure; ends when
// the window is destroyed or the display is lost. Only events already queued
// or readable are taken, under the lock like every other call: a thread
// blocked inside Xlib could not be kept away from a lost connection.
void* splashEventThread(void*) {
  splash_detail::threadRole = splash_detail::ThreadRole::kDrawing;
  SplashState& st = splashState();
  for (;;) {
    bool exposed = false;
    {
      std::lock_guard<std::mutex> guard(st.lock);
      if (!st.ready) return nullptr;
      while (xlib::api().XPending(st.disp) > 0) {
        XEvent event;
        xlib::api().XNextEvent(st.disp, &event);
        if (event.type == Expose) {
          exposed = true;
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == st.win) {
          st.windowGone = true;
          return nullptr;
        }
      }
    }
    if (exposed) splash::redraw();
    const timespec interval{0, 30000000};
    nanosleep(&interval, nullptr);
  }
}

// A frame every 30 ms until the process exits; this is what animates the
// indefinite bar.
void* splashRefreshThread(void*) {
  splash_detail::threadRole = splash_detail::ThreadRole::kDrawing;
  for (;;) {
    splash::redraw();
    const timespec interval{0, 30000000};
    nanosleep(&interval, nullptr);
  }
}

// Starts a detached thread named `name` (as ps and debuggers show it); the
// pthread_create status.
int startThread(void* (*body)(void*), const char* name) {
  pthread_t thread;
  const int status = pthread_create(&thread, nullptr, body, nullptr);
  if (status == 0) {
    pthread_setname_np(thread, name);
    pthread_detach(thread);
  }
  return status;
}

}  // namespace

namespace splash {

void configureSplash(const char* path) {
  std::printf("[Splash] configureSplash with URL %s\n", path != nullptr ? path : "(null)");
  SplashState& st = splashState();
  if (!st.ready) return;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    width = st.image_width;
    height = st.image_height;
  }
  // The loader leaves the size alone when the file cannot be opened and sets
  // the header's size even when the decoding fails later.
  XImage* image = xorg_load_image_from_png(path, width, height);
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (!st.ready) {
      if (image != nullptr) XDestroyImage(image);
      return;
    }
    const Window root = RootWindow(st.disp, st.s);
    const unsigned depth = static_cast<unsigned>(st.depth);
    st.image_width = width;
    st.image_height = height;
    if (st.picture != 0) xlib::api().XFreePixmap(st.disp, st.picture);
    st.picture = 0;
    if (st.splashImage != nullptr) XDestroyImage(st.splashImage);
    st.splashImage = image;
    if (image != nullptr) {
      st.picture = xlib::api().XCreatePixmap(st.disp, root, width, height, depth);
      xlib::api().XPutImage(st.disp, st.picture, st.gc, image, 0, 0, 0, 0, width, height);
    }
    const unsigned windowW = splash_detail::windowWidth(st);
    const unsigned windowH = splash_detail::windowHeight(st, false);
    if (!st.windowGone) xlib::api().XResizeWindow(st.disp, st.win, windowW, windowH);
    if (st.double_buffer != 0) xlib::api().XFreePixmap(st.disp, st.double_buffer);
    st.double_buffer = xlib::api().XCreatePixmap(st.disp, root, windowW, windowH, depth);
  }
  std::printf("[Splash] Got image of size: %u x %u\n", width, height);
  std::lock_guard<std::mutex> guard(st.lock);
  // Hides the bar and draws the first frame (also when a repeated call finds the
  // bar already hidden).
  if (!splash_detail::setProgressLocked(st, kSplashBarHidden)) splash_detail::drawFrameLocked(st);
}

int showSplash() {
  std::puts("[Splash] showSplash()");
  SplashState& st = splashState();
  if (!st.ready) return 0;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    if (!st.ready) return 0;
    if (!st.windowGone) xlib::api().XMapWindow(st.disp, st.win);
    xlib::api().XFlush(st.disp);
  }
  // A repeated call only maps the window: more refresh threads would only
  // speed up the animation.
  if (st.eventThreadStarted && st.refreshThreadStarted) return 0;
  std::puts("[Splash] Creating splash thread");
  std::fflush(stdout);
  if (!st.eventThreadStarted) st.eventThreadStarted = startThread(splashEventThread, "splash-events") == 0;
  int status = 0;
  if (!st.refreshThreadStarted) {
    status = startThread(splashRefreshThread, "splash-refresh");
    st.refreshThreadStarted = status == 0;
  }
  return status;
}

void hideSplash() {
  std::puts("[Splash] hideSplash()");
  SplashState& st = splashState();
  if (!st.ready) return;
  std::lock_guard<std::mutex> guard(st.lock);
  if (!st.ready) return;
  if (!st.windowGone) xlib::api().XUnmapWindow(st.disp, st.win);
  xlib::api().XFlush(st.disp);
}

void setProgress(int percent) {
  if (percent < kSplashBarHidden) {
    percent = 0;
  } else if (percent > 100) {
    percent = 100;
  }
  SplashState& st = splashState();
  if (!st.ready) return;
  std::lock_guard<std::mutex> guard(st.lock);
  splash_detail::setProgressLocked(st, percent);
}

void setSplashBuffer(int margin) {
  SplashState& st = splashState();
  std::lock_guard<std::mutex> guard(st.lock);
  st.splashBuffer = margin;
}

int getSplashBuffer() {
  SplashState& st = splashState();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.splashBuffer;
}

void cleanup() {
  // The lock is not destroyed: the event and refresh threads may draw until
  // the process exits. Only the last frame is pushed out before the hand-over.
  SplashState& st = splashState();
  if (!st.ready) return;
  std::lock_guard<std::mutex> guard(st.lock);
  if (st.ready) xlib::api().XFlush(st.disp);
}

}  // namespace splash
}  // namespace pellomar
