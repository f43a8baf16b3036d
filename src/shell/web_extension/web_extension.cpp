// Runs inside the browser engine's web process: receives large replies as a sealed memory file
// and copies them into a byte array made in the page's own context, which is far faster than
// sending them through the message channel.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <gio/gunixfdlist.h>
#include <JavaScriptCore/JSBase.h>
#include <webkit2/webkit-web-extension.h>

// Exported by the engine's script library without a public header: a full, synchronous collection.
// The engine exports a synchronous collection without declaring it in its public headers; it is
// linked weakly, so an engine without it falls back to the public request for a collection.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context) __attribute__((weak));

namespace {

constexpr const char* kOrigin = "app://lectern/";

struct Delivery {
  std::string id;
  JSCContext* context = nullptr;
  JSCValue* bytes = nullptr;
  std::uint8_t* target = nullptr;
  const std::uint8_t* source = nullptr;
  std::size_t length = 0;
  std::size_t mapped_length = 0;
  std::size_t copied = 0;
};

constexpr std::size_t kSliceBytes = std::size_t{8} << 20;

gboolean copy_slice(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  std::size_t step = std::min(kSliceBytes, delivery->length - delivery->copied);
  if (step) std::memcpy(delivery->target + delivery->copied, delivery->source + delivery->copied, step);
  delivery->copied += step;
  if (delivery->copied < delivery->length) return G_SOURCE_CONTINUE;

  if (delivery->mapped_length) munmap(const_cast<std::uint8_t*>(delivery->source), delivery->mapped_length);
  JSCValue* ipc = jsc_context_get_value(delivery->context, "__LECTERN_IPC__");
  if (jsc_value_is_object(ipc)) {
    JSCValue* result = jsc_value_object_invoke_method(ipc, "deliverLarge", G_TYPE_STRING, delivery->id.c_str(),
                                                      JSC_TYPE_VALUE, delivery->bytes, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(ipc);
  g_object_unref(delivery->bytes);
  g_object_unref(delivery->context);
  delete delivery;
  return G_SOURCE_REMOVE;
}

bool is_own_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
}

// After a book has closed: whatever the page no longer reaches is collected now, not at the
// collector's leisure, and the freed heap goes back to the system.
void release_memory(WebKitWebPage* page) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  if (context && JSSynchronousGarbageCollectForDebugging) {
    JSSynchronousGarbageCollectForDebugging(context);
  } else if (context) {
    JSGarbageCollect(context);
  }
  malloc_trim(0);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "lectern-release-memory") == 0) {
    if (is_own_page(page)) release_memory(page);
    return TRUE;
  }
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
  void* mapped = length ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  close(fd);
  if (length && mapped == MAP_FAILED) return TRUE;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  auto* delivery = new Delivery;
  delivery->id = id;
  delivery->context = webkit_frame_get_js_context(frame);
  delivery->bytes = jsc_value_new_typed_array(delivery->context, JSC_TYPED_ARRAY_UINT8, length);
  gsize size = 0;
  delivery->target = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(delivery->bytes, &size));
  delivery->source = static_cast<const std::uint8_t*>(mapped);
  delivery->length = delivery->target && size == length ? length : 0;
  delivery->mapped_length = length;
  // Copied a slice at a time between the page's own tasks, so that a book-sized reply never
  // holds the page's thread for long.
  g_idle_add_full(G_PRIORITY_DEFAULT, copy_slice, delivery, nullptr);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
