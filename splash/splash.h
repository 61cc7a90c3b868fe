// The splash window: the splash picture in a white margin, a one-pixel grey
// frame and, below the picture, a progress bar that is hidden, determinate or
// indefinite (scrolling stripes). This is the face the driver uses.
//
// All state is process-wide. Every operation may be called whether or not a
// display could be opened: without one it prints its console line (if it has
// one) and returns, and the run goes on without a splash. Console lines are
// plain "[Splash] ..." lines on standard output, not log records.
//
// Threads: init, configureSplash, showSplash, hideSplash, setSplashBuffer and
// cleanup belong to the main thread. setProgress and redraw may be called from
// any thread (the download thread calls setProgress). showSplash starts an
// event thread and a refresh thread that draw until the process exits; one
// mutex serialises every frame and every change of the shared state, and it
// stays usable until the process ends, so exiting while those threads run is
// safe.
#pragma once

struct _XDisplay;  // Xlib's Display, kept opaque so this header pulls in no X headers.

namespace pellomar {

// Progress states for setProgress.
constexpr int kSplashBarHidden = -100;  // no bar row is drawn
constexpr int kSplashBarIndefinite = -1;  // stripes scroll one pixel a frame
// 0 to 100: a determinate bar filled to that percentage.

// The largest margin that drawing honours, keeping the window within X's limits.
constexpr int kSplashMaxMargin = 1024;

// Height in pixels of the bar row that the first bar state adds below the picture.
constexpr int kSplashBarHeight = 18;

// The splash's entry points, called as splash::init(), splash::cleanup() ...
namespace splash {

// The splash's display connection, opened on the first call (with the thread
// support of Xlib switched on first) from the DISPLAY variable; nullptr when no
// display can be opened. The connection is close-on-exec. Main thread only.
_XDisplay* getDisplay();

// One-time set-up, called first thing in a run: opens the display, creates the
// (unmapped, 100 x 100) window, the drawing context, the bar tiles and the frame
// colour. Prints "[Splash] init()"; a second call prints only that. Without a
// display it prints "[Splash] Can't open display ..." on standard error and
// every later operation is a no-op.
void init();

// Draws one complete frame from the current state into the off-screen buffer
// and copies it to the window in one request. In the indefinite state each
// frame moves the stripes one pixel to the right. Does nothing before
// configureSplash has created the buffer. Any thread.
void redraw();

// Loads the PNG at `path` as the splash picture, sizes the window to the picture
// plus the margin on every side (no bar row yet) and hides the bar, drawing the
// first frame. Prints "[Splash] configureSplash with URL <path>" even without a
// display. A picture that cannot be loaded is not shown: the picture area stays
// white and the window keeps the size known so far (100 x 100 when the file
// could not be opened, the header's size when only the decoding failed).
// Call before showSplash and before any setProgress.
void configureSplash(const char* path);

// Maps the window. The first call also starts the event thread (repaints on
// exposure) and the refresh thread (a frame every 30 ms); a later call only
// maps the window again. Returns the creation status of the refresh thread
// (0 when it started or was already running, and 0 without a display).
int showSplash();

// Unmaps the window; the threads go on drawing into it, and showSplash maps it
// again.
void hideSplash();

// Sets the progress state: kSplashBarHidden, kSplashBarIndefinite or 0 to 100.
// A value below -100 becomes 0 and one above 100 becomes 100. A value equal to
// the current state changes nothing and draws nothing. The first change away
// from kSplashBarHidden makes the window kSplashBarHeight rows taller (once:
// the window never shrinks back). Draws a frame at once on the calling thread.
// Any thread.
void setProgress(int percent);

// The margin in pixels around the picture on every side (0 by default). It is
// stored even without a display, and must be set before configureSplash to
// count for the window's size. For drawing, a negative margin counts as 0
// and one above kSplashMaxMargin as kSplashMaxMargin.
void setSplashBuffer(int margin);
int getSplashBuffer();

// Called just before the hand-over. The window, its buffers and the lock stay
// in place: the splash threads keep drawing until the process exits, and the
// window disappears with the process.
void cleanup();

}  // namespace splash
}  // namespace pellomar
