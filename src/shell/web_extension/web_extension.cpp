// Runs inside the browser engine's web process: receives large replies as a sealed memory file
// and copies them into a byte array made in the page's own context, which is far faster than
// sending them through the message channel.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kOrigin = "app://lectern/";

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "lectern-large-reply") != 0) return FALSE;
  const char* uri = webkit_web_page_get_uri(page);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!uri || std::strncmp(uri, kOrigin, std::strlen(kOrigin)) != 0 || !parameters || !fds ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)")))
    return TRUE;
  const char* id = nullptr;
  guint64 length = 0;
  g_variant_get(parameters, "(&st)", &id, &length);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return TRUE;
  void* mapped = length ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  close(fd);
  if (length && mapped == MAP_FAILED) return TRUE;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length);
  gsize size = 0;
  void* target = jsc_value_typed_array_get_data(bytes, &size);
  if (target && size == length && length) std::memcpy(target, mapped, length);
  if (length) munmap(mapped, length);

  JSCValue* ipc = jsc_context_get_value(context, "__LECTERN_IPC__");
  if (jsc_value_is_object(ipc)) {
    JSCValue* result =
        jsc_value_object_invoke_method(ipc, "deliverLarge", G_TYPE_STRING, id, JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(ipc);
  g_object_unref(bytes);
  g_object_unref(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
