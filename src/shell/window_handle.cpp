#include "shell/window_handle.h"

#include <utility>

namespace shell {

GtkWindowHandle::GtkWindowHandle(std::string label, GtkWindow* window)
    : label_(std::move(label)), window_(window) {
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     auto* handle = static_cast<GtkWindowHandle*>(self);
                     handle->state_ = event->new_window_state;
                     if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) handle->requested_since_ = 0;
                     return FALSE;
                   }),
                   this);
}

// The window manager applies fullscreen asynchronously: a query right after a request answers
// with what was requested, until the manager has answered (or for at most a second).
bool GtkWindowHandle::is_fullscreen() const {
  if (requested_since_ && g_get_monotonic_time() - requested_since_ < G_USEC_PER_SEC) return requested_;
  return state_ & GDK_WINDOW_STATE_FULLSCREEN;
}

void GtkWindowHandle::set_fullscreen(bool fullscreen) {
  requested_ = fullscreen;
  requested_since_ = g_get_monotonic_time();
  if (fullscreen)
    gtk_window_fullscreen(window_);
  else
    gtk_window_unfullscreen(window_);
}

void GtkWindowHandle::set_maximized(bool maximized) {
  // A double press toggles maximize: the press it belongs to must not start a move as well.
  drag_armed_ = false;
  if (maximized)
    gtk_window_maximize(window_);
  else
    gtk_window_unmaximize(window_);
}

// The page asks for this after a primary press on a marked element. The page answers after the
// press has passed through the view, so the button may be up again by now: a move started then
// would follow the pointer with no button held. The move therefore starts only while the press
// is still held, and only once the pointer has left the drag threshold, so that a plain click
// (or the first press of a double press) never hands the pointer to the window manager.
void GtkWindowHandle::start_dragging() {
  if (!primary_held_) return;
  drag_armed_ = true;
  if (beyond_threshold(last_x_, last_y_)) begin_move(press_time_);
}

std::string GtkWindowHandle::title() const {
  const char* title = gtk_window_get_title(window_);
  return title ? title : "";
}

void GtkWindowHandle::on_press(const GdkEventButton* event) {
  // The extra double- and triple-press events repeat a press already counted.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return;
  primary_held_ = true;
  drag_armed_ = false;
  press_x_ = last_x_ = static_cast<int>(event->x_root);
  press_y_ = last_y_ = static_cast<int>(event->y_root);
  press_time_ = event->time;
}

void GtkWindowHandle::on_release(const GdkEventButton* event) {
  if (event->button != GDK_BUTTON_PRIMARY) return;
  primary_held_ = false;
  drag_armed_ = false;
}

void GtkWindowHandle::on_motion(const GdkEventMotion* event) {
  if (!primary_held_) return;
  if (!(event->state & GDK_BUTTON1_MASK)) {
    // The release went elsewhere (another grab took it): the press is over.
    primary_held_ = false;
    drag_armed_ = false;
    return;
  }
  last_x_ = static_cast<int>(event->x_root);
  last_y_ = static_cast<int>(event->y_root);
  if (drag_armed_ && beyond_threshold(last_x_, last_y_)) begin_move(event->time);
}

bool GtkWindowHandle::beyond_threshold(int x, int y) const {
  return gtk_drag_check_threshold(GTK_WIDGET(window_), press_x_, press_y_, x, y);
}

// From the press point, so that the spot pressed stays under the pointer as the window follows.
void GtkWindowHandle::begin_move(guint32 time) {
  primary_held_ = false;  // the window manager takes the pointer and sees the release
  drag_armed_ = false;
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, press_x_, press_y_, time);
}

}  // namespace shell
