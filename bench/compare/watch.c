/* watch: when does a launched program's window first show something, as the screen shows it?
 *
 *   watch --pid PID --t0-ns NS [--interval-ms 100] [--timeout-s 60] [--settle-s 3]
 *         [--threshold 6] [--crop x0,y0,x1,y1] [--min-size 300]
 *
 * NS is CLOCK_MONOTONIC just before the program was started. The watcher
 *   1. polls _NET_CLIENT_LIST every 5 ms for a viewable top-level window at least --min-size
 *      pixels on each side whose _NET_WM_PID is PID or one of its descendants (t_map_ms);
 *   2. then, every --interval-ms, reads that window's pixels from the root window (what is on
 *      screen: Xvfb has no compositor), crops them to the given fractions of the window and
 *      takes the standard deviation of their luminance (0-255) and a hash;
 *      t_first_ms is the first frame above --threshold (something drawn, not a flat colour),
 *      t_settled_ms the first frame from which the crop no longer changed;
 *   3. stops once the crop has not changed for --settle-s after t_first, or at --timeout-s,
 *      and prints one JSON object with every frame: [ms, stddev, mean, hash].
 *
 *   watch --press X,Y --rect X0,Y0,X1,Y1 [--timeout-s 10] [--settle-s 0.5]
 *
 * the second form times a press on screen: it moves the pointer to X,Y (root coordinates), reads
 * the rectangle once, presses and releases the first button (XTEST), then reads the rectangle
 * again and again until it has not changed for --settle-s, and prints the ms from the press to
 * the first changed frame (first_change_ms) and to the first frame of what finally stood there
 * (final_ms); -1 where nothing changed.
 * Build: cc -O2 -o watch watch.c -lX11 -lXtst -lm
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static long long mono_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static pid_t parent_pid(pid_t pid) {
  char path[64], text[512];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  char* end = strrchr(text, ')');
  int ppid = 0;
  char state;
  if (!end || sscanf(end + 2, "%c %d", &state, &ppid) != 2) return 0;
  return (pid_t)ppid;
}

static int descends_from(pid_t pid, pid_t root) {
  for (int depth = 0; depth < 64 && pid > 1; depth++, pid = parent_pid(pid))
    if (pid == root) return 1;
  return 0;
}

static long window_pid(Display* d, Window w, Atom wm_pid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    if (n == 1 && format == 32) pid = (long)((unsigned long*)data)[0];
    XFree(data);
  }
  return pid;
}

static int rect_hash(Display* d, Window root, int x0, int y0, int x1, int y1, uint64_t* out) {
  XImage* im = XGetImage(d, root, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes, ZPixmap);
  if (!im) return 0;
  uint64_t hash = 1469598103934665603ULL;
  for (int y = 0; y < im->height; y++)
    for (int x = 0; x < im->width; x++) {
      unsigned long px = im->bits_per_pixel == 32 ? ((uint32_t*)(im->data + y * im->bytes_per_line))[x]
                                                  : XGetPixel(im, x, y);
      hash = (hash ^ (px & 0xffffff)) * 1099511628211ULL;
    }
  XDestroyImage(im);
  *out = hash;
  return 1;
}

static int press_and_watch(int px, int py, int x0, int y0, int x1, int y1, double timeout_s,
                           double settle_s) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "watch: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > sw) x1 = sw;
  if (y1 > sh) y1 = sh;
  if (x1 - x0 < 4 || y1 - y0 < 4) {
    printf("{\"error\":\"empty rectangle\"}\n");
    return 1;
  }
  XTestFakeMotionEvent(d, -1, px, py, 0);
  XSync(d, False);
  usleep(50000);
  uint64_t before = 0, last = 0, now_hash = 0;
  if (!rect_hash(d, root, x0, y0, x1, y1, &before)) return 1;
  long long t_press = mono_ns();
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
  last = before;
  long long first = -1, final = -1, changed_at = t_press;
  while (1) {
    long long now = mono_ns();
    if (now - t_press > (long long)(timeout_s * 1e9)) break;
    if (first >= 0 && now - changed_at >= (long long)(settle_s * 1e9)) break;
    if (!rect_hash(d, root, x0, y0, x1, y1, &now_hash)) break;
    now = mono_ns();
    if (now_hash != last) {
      if (first < 0) first = now;
      final = now;
      changed_at = now;
      last = now_hash;
    }
    usleep(1000);
  }
  printf("{\"first_change_ms\":%.1f,\"final_ms\":%.1f}\n", first < 0 ? -1.0 : (first - t_press) / 1e6,
         final < 0 || last == before ? -1.0 : (final - t_press) / 1e6);
  XCloseDisplay(d);
  return 0;
}

struct frame {
  long long ms;
  double sd, mean;
  uint64_t hash;
};

int main(int argc, char** argv) {
  pid_t pid = 0;
  long long t0 = 0;
  int interval_ms = 100, min_size = 300;
  double timeout_s = 60, settle_s = 3, threshold = 6;
  double cx0 = 0.2, cy0 = 0.15, cx1 = 0.8, cy1 = 0.85;
  int press = 0, px = 0, py = 0, rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const char *k = argv[i], *v = argv[i + 1];
    if (!strcmp(k, "--pid"))
      pid = atoi(v);
    else if (!strcmp(k, "--t0-ns"))
      t0 = atoll(v);
    else if (!strcmp(k, "--interval-ms"))
      interval_ms = atoi(v);
    else if (!strcmp(k, "--timeout-s"))
      timeout_s = atof(v);
    else if (!strcmp(k, "--settle-s"))
      settle_s = atof(v);
    else if (!strcmp(k, "--threshold"))
      threshold = atof(v);
    else if (!strcmp(k, "--min-size"))
      min_size = atoi(v);
    else if (!strcmp(k, "--crop"))
      sscanf(v, "%lf,%lf,%lf,%lf", &cx0, &cy0, &cx1, &cy1);
    else if (!strcmp(k, "--press"))
      press = sscanf(v, "%d,%d", &px, &py) == 2;
    else if (!strcmp(k, "--rect"))
      sscanf(v, "%d,%d,%d,%d", &rx0, &ry0, &rx1, &ry1);
    else {
      fprintf(stderr, "watch: unknown option %s\n", k);
      return 2;
    }
  }
  if (press)
    return press_and_watch(px, py, rx0, ry0, rx1, ry1, timeout_s == 60 ? 10 : timeout_s,
                           settle_s == 3 ? 0.5 : settle_s);
  if (!pid || !t0 || interval_ms <= 0) {
    fprintf(stderr, "usage: watch --pid PID --t0-ns NS [options]\n");
    return 2;
  }
  Display* d = NULL;
  for (int i = 0; i < 200 && !(d = XOpenDisplay(NULL)); i++) usleep(10000);
  if (!d) {
    fprintf(stderr, "watch: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  long long deadline = t0 + (long long)(timeout_s * 1e9);

  Window win = 0;
  long long t_map = -1;
  while (!win && mono_ns() < deadline) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(d, root, client_list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
      Window* list = (Window*)data;
      for (unsigned long i = 0; i < n && !win; i++) {
        long owner = window_pid(d, list[i], wm_pid);
        if (owner <= 0 || !descends_from((pid_t)owner, pid)) continue;
        XWindowAttributes at;
        if (XGetWindowAttributes(d, list[i], &at) && at.map_state == IsViewable && at.width >= min_size &&
            at.height >= min_size) {
          win = list[i];
          t_map = mono_ns();
        }
      }
      XFree(data);
    }
    if (!win) usleep(5000);
  }
  if (!win) {
    printf("{\"error\":\"no window\"}\n");
    return 1;
  }

  size_t cap = (size_t)(timeout_s * 1000 / interval_ms) + 16, count = 0;
  struct frame* frames = calloc(cap, sizeof *frames);
  long long t_first = -1, next = t_map;
  while (count < cap) {
    struct timespec at_ts = {next / 1000000000LL, next % 1000000000LL};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at_ts, NULL);
    next += (long long)interval_ms * 1000000LL;
    long long now = mono_ns();
    if (now > deadline) break;
    XWindowAttributes at;
    if (!XGetWindowAttributes(d, win, &at)) break;
    int ax, ay;
    Window child;
    XTranslateCoordinates(d, win, root, 0, 0, &ax, &ay, &child);
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    int x0 = ax + (int)(at.width * cx0), y0 = ay + (int)(at.height * cy0);
    int x1 = ax + (int)(at.width * cx1), y1 = ay + (int)(at.height * cy1);
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > sw) x1 = sw;
    if (y1 > sh) y1 = sh;
    if (x1 - x0 < 4 || y1 - y0 < 4) continue;
    XImage* im = XGetImage(d, root, x0, y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), AllPlanes, ZPixmap);
    if (!im) continue;
    double sum = 0, sum2 = 0;
    uint64_t hash = 1469598103934665603ULL;
    long pixels = 0;
    for (int y = 0; y < im->height; y++)
      for (int x = 0; x < im->width; x++) {
        unsigned long px = im->bits_per_pixel == 32 ? ((uint32_t*)(im->data + y * im->bytes_per_line))[x]
                                                    : XGetPixel(im, x, y);
        double lum = 0.299 * ((px >> 16) & 255) + 0.587 * ((px >> 8) & 255) + 0.114 * (px & 255);
        sum += lum;
        sum2 += lum * lum;
        pixels++;
        hash = (hash ^ (px & 0xffffff)) * 1099511628211ULL;
      }
    XDestroyImage(im);
    double mean = sum / pixels, var = sum2 / pixels - mean * mean;
    struct frame* f = &frames[count++];
    f->ms = (now - t0) / 1000000;
    f->sd = var > 0 ? sqrt(var) : 0;
    f->mean = mean;
    f->hash = hash;
    if (t_first < 0 && f->sd > threshold) t_first = now;
    if (t_first >= 0) {
      size_t k = count - 1;
      while (k > 0 && frames[k - 1].hash == f->hash) k--;
      if (f->ms - frames[k].ms >= (long long)(settle_s * 1000) &&
          now - t_first >= (long long)(settle_s * 1e9))
        break;
    }
  }
  size_t k = count ? count - 1 : 0;
  while (k > 0 && frames[k - 1].hash == frames[count - 1].hash) k--;
  int settled = count && frames[count - 1].ms - frames[k].ms >= (long long)(settle_s * 1000);
  printf("{\"t_map_ms\":%lld,\"t_first_ms\":%lld,\"t_settled_ms\":%lld,\"settled\":%s,\"frames\":[",
         (t_map - t0) / 1000000, t_first < 0 ? -1 : (t_first - t0) / 1000000, count ? frames[k].ms : -1,
         settled ? "true" : "false");
  for (size_t i = 0; i < count; i++)
    printf("%s[%lld,%.2f,%.1f,\"%016llx\"]", i ? "," : "", frames[i].ms, frames[i].sd, frames[i].mean,
           (unsigned long long)frames[i].hash);
  printf("]}\n");
  free(frames);
  XCloseDisplay(d);
  return 0;
}
