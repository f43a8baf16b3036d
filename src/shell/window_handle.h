#pragma once
// The one GTK window with its browser view, as the plugins and commands see it, and the pointer
// bookkeeping that lets the page's title bar move the window.
#include <gtk/gtk.h>

#include <string>

#include "shell/app.h"

namespace shell {

class GtkWindowHandle : public WindowHandle {
 public:
  GtkWindowHandle(std::string label, GtkWindow* window);

  std::string label() const override { return label_; }
  bool is_fullscreen() const override;
  void set_fullscreen(bool fullscreen) override;
  bool is_maximized() const override { return gtk_window_is_maximized(window_); }
  void set_maximized(bool maximized) override;
  void minimize() override { gtk_window_iconify(window_); }
  void close() override { gtk_window_close(window_); }
  void start_dragging() override;
  std::string title() const override;
  void* native_window() const override { return window_; }

  // Pointer bookkeeping, fed from the view's own press, release and motion events.
  void on_press(const GdkEventButton* event);
  void on_release(const GdkEventButton* event);
  void on_motion(const GdkEventMotion* event);

 private:
  bool beyond_threshold(int x, int y) const;
  void begin_move(guint32 time);

  std::string label_;
  GtkWindow* window_;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  bool requested_ = false;
  gint64 requested_since_ = 0;
  bool primary_held_ = false;
  bool drag_armed_ = false;
  int press_x_ = 0, press_y_ = 0, last_x_ = 0, last_y_ = 0;
  guint32 press_time_ = 0;
};

}  // namespace shell
