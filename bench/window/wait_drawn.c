// Waits until the window shows the Convert page with the version line (the first start-up answer
// drawn), by reading the pixels of the root window of a display without a window manager, where
// the window opens at 0,0. Prints "painted <t>" when the page's sidebar first shows, then
// "drawn <t>", t in seconds of CLOCK_MONOTONIC, and exits 0; exits 1 after 60 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int near(unsigned long pixel, int r, int g, int b, int tolerance) {
  int pr = (int)((pixel >> 16) & 0xff), pg = (int)((pixel >> 8) & 0xff), pb = (int)(pixel & 0xff);
  return abs(pr - r) <= tolerance && abs(pg - g) <= tolerance && abs(pb - b) <= tolerance;
}

// How many pixels of the rectangle are within `tolerance` of the colour.
static int count_in(Display* d, Window root, int x, int y, int w, int h, int r, int g, int b, int tolerance) {
  XImage* img = XGetImage(d, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!img) return 0;
  int found = 0;
  for (int j = 0; j < h; j++)
    for (int i = 0; i < w; i++) found += near(XGetPixel(img, i, j), r, g, b, tolerance);
  XDestroyImage(img);
  return found;
}

// True when some pixel of the rectangle is within `tolerance` of the colour.
static int any_in(Display* d, Window root, int x, int y, int w, int h, int r, int g, int b, int tolerance) {
  XImage* img = XGetImage(d, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!img) return 0;
  int found = 0;
  for (int j = 0; j < h && !found; j++)
    for (int i = 0; i < w && !found; i++) found = near(XGetPixel(img, i, j), r, g, b, tolerance);
  XDestroyImage(img);
  return found;
}

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  Window root = DefaultRootWindow(d);
  const struct timespec pause = {0, 2 * 1000 * 1000};
  int painted = 0;
  for (int i = 0; i < 30000; i++) {
    // The sidebar's dark background: the page's first frame is on screen.
    if (!painted && any_in(d, root, 20, 500, 1, 1, 0x07, 0x14, 0x28, 24)) {
      painted = 1;
      printf("painted %.6f\n", now());
      fflush(stdout);
    }
    // The drop zone's background beside its content, and the sidebar's version text: several
    // pixels close to its colour, which the white title's smoothed edges (the title sits lower
    // while the version line is missing) do not come near.
    if (any_in(d, root, 300, 100, 1, 1, 0xf0, 0xf7, 0xff, 2) &&
        count_in(d, root, 64, 36, 80, 30, 0x93, 0xa4, 0xbf, 10) >= 6) {
      if (!painted) printf("painted %.6f\n", now());
      printf("drawn %.6f\n", now());
      fflush(stdout);
      XCloseDisplay(d);
      return 0;
    }
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(d);
  return 1;
}
