/*
 * Sends big replies to the page outside the message channel. prepare_large_replies turns this on
 * only when the web-process extension library sits next to the executable. Each reply is then
 * written into a memfd, sealed, and sent as a descriptor in a user message together with its key
 * and length.
 */
#include "shell/large_reply.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <filesystem>

namespace shell {

namespace {
bool g_available = false;

std::string extension_folder() {
  std::error_code error;
  // /proc/self/exe resolves to the running binary, so the extension folder is found beside it
  // wherever the program is installed. On failure the empty result leaves large replies off.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (exe.parent_path() / "web-extensions").string();
}
}  // namespace

void prepare_large_replies(WebKitWebContext* context) {
  std::string folder = extension_folder();
  std::error_code error;
  if (folder.empty() ||
      !std::filesystem::exists(std::filesystem::path(folder) / "liblectern_web_extension.so", error))
    return;
  g_available = true;
  // The signal connection owns this heap string. The handler reads it each time the signal fires,
  // and the destroy notifier deletes it when the connection goes.
  auto* heap = new std::string(folder);
  g_signal_connect_data(
      context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* ctx, gpointer data) {
        webkit_web_context_set_web_extensions_directory(ctx, static_cast<std::string*>(data)->c_str());
      }),
      heap, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, GConnectFlags(0));
}

bool large_reply_available() {
  return g_available;
}

std::string new_reply_key() {
  unsigned char bits[16];
  std::size_t got = 0;
  while (got < sizeof bits) {
    // getrandom may fill fewer bytes than asked or fail with EINTR, so the loop keeps a count and
    // retries until all 16 bytes are filled.
    ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR) {
      // Without the system's source (never seen on Linux): GLib's generator, seeded from it.
      for (; got < sizeof bits; ++got) bits[got] = static_cast<unsigned char>(g_random_int());
    }
  }
  static const char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char bit : bits) {
    // High nibble first, then low, so the byte 0xA7 becomes "a7" and 16 bytes give 32 digits.
    key.push_back(digits[bit >> 4]);
    key.push_back(digits[bit & 15]);
  }
  return key;
}

namespace {

bool send_memory_file(WebKitWebView* view, const std::string& id, int fd, std::uint64_t length) {
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      "lectern-large-reply", g_variant_new("(st)", id.c_str(), static_cast<guint64>(length)), fds);
  g_object_unref(fds);
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace

bool send_large_reply(WebKitWebView* view, const std::string& id, const std::string& json_text) {
  int fd = memfd_create("lectern-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < json_text.size()) {
    ssize_t n = write(fd, json_text.data() + written, json_text.size() - written);
    if (n <= 0) {
      close(fd);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  // Once sealed, the file can no longer be resized or written, and its seals can no longer be
  // changed, so the receiver reads exactly what was written.
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return send_memory_file(view, id, fd, json_text.size());
}

bool send_sealed_reply(WebKitWebView* view, const std::string& id, int fd, std::uint64_t length) {
  // A duplicate is sent because the descriptor list takes ownership of what it gets, while the
  // caller's descriptor stays with its owner.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  return send_memory_file(view, id, copy, length);
}

void send_release_memory(WebKitWebView* view) {
  if (!g_available) return;
  webkit_web_view_send_message_to_page(view, webkit_user_message_new("lectern-release-memory", nullptr),
                                       nullptr, nullptr, nullptr);
}

}  // namespace shell
