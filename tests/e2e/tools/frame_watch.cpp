// Films the screen for the end-to-end tests: every --interval-ms it reads the root window's pixels
// (what the screen shows: Xvfb has no compositor) and writes one line per frame to standard
// output, the milliseconds since start and the mean luminance (0-255) of each cell of a grid of
// --cell pixel squares, row by row:
//   {"ms":12,"cols":36,"rows":23,"cells":[...]}
// It stops on SIGTERM, when standard input closes, or after --timeout-s.
//   e2e_frame_watch [--interval-ms 33] [--cell 40] [--timeout-s 60]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#include <csignal>
#include <ctime>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;

void on_term(int) {
  stopping = 1;
}

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

bool input_closed() {
  pollfd fd{0, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) return false;
  char buffer[64];
  return read(0, buffer, sizeof buffer) <= 0;
}

}  // namespace

int main(int argc, char** argv) {
  int interval_ms = 33;
  int cell = 40;
  int timeout_s = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--interval-ms")) interval_ms = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--cell")) cell = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--timeout-s")) timeout_s = std::atoi(argv[i + 1]);
  }
  if (interval_ms < 1 || cell < 4 || timeout_s < 1) {
    std::fprintf(stderr, "usage: e2e_frame_watch [--interval-ms N] [--cell N] [--timeout-s N]\n");
    return 2;
  }
  signal(SIGTERM, on_term);
  signal(SIGINT, on_term);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  const int width = attributes.width;
  const int height = attributes.height;
  const int cols = width / cell;
  const int rows = height / cell;
  const long long start = now_ms();
  std::vector<unsigned long long> sums(static_cast<std::size_t>(cols) * rows);
  std::string line;
  while (!stopping && now_ms() - start < timeout_s * 1000LL && !input_closed()) {
    const long long taken = now_ms();
    XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image) {
      std::fill(sums.begin(), sums.end(), 0);
      // The usual 24-bit screen's pixels are read straight from the image.
      const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
      for (int y = 0; y < rows * cell; ++y) {
        for (int x = 0; x < cols * cell; ++x) {
          const unsigned long pixel =
              fast ? *reinterpret_cast<const std::uint32_t*>(
                         image->data + static_cast<std::size_t>(y) * image->bytes_per_line +
                         static_cast<std::size_t>(x) * 4)
                   : XGetPixel(image, x, y);
          const unsigned r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
          sums[static_cast<std::size_t>(y / cell) * cols + x / cell] += (299 * r + 587 * g + 114 * b) / 1000;
        }
      }
      XDestroyImage(image);
      line = "{\"ms\":" + std::to_string(taken - start) + ",\"cols\":" + std::to_string(cols) +
             ",\"rows\":" + std::to_string(rows) + ",\"cells\":[";
      const unsigned long long area = static_cast<unsigned long long>(cell) * cell;
      for (std::size_t i = 0; i < sums.size(); ++i) {
        if (i) line += ',';
        line += std::to_string(sums[i] / area);
      }
      line += "]}\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    const long long rest = interval_ms - (now_ms() - taken);
    if (rest > 0) usleep(static_cast<useconds_t>(rest * 1000));
  }
  XCloseDisplay(display);
  return 0;
}
