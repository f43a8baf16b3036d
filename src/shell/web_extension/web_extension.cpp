// Runs inside the browser engine's web process: receives large replies as a sealed memory file
// and copies them into a byte array made in the page's own context, which is far faster than
// sending them through the message channel. Each goes to the one receiver that the page's bridge
// registered at the start of the document, with the reply's random key.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <JavaScriptCore/JSBase.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

// Exported by the engine's script library without a public header: a full, synchronous collection.
// The engine exports a synchronous collection without declaring it in its public headers; it is
// linked weakly, so an engine without it falls back to the public request for a collection.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context) __attribute__((weak));

namespace {

constexpr const char* kOrigin = "app://lectern/";
// The page's bridge hands its receiver of large replies to the function under this name, which
// exists only until the bridge (the first script of every app page) has used and deleted it.
constexpr const char* kRegisterName = "__LECTERN_RECEIVER__";
constexpr const char* kReceiverKey = "lectern-receiver";

// One large reply on its way into the page: copied a slice at a time, then handed with its key to
// the receiver that the page's bridge registered. Nothing else in the page can call that receiver.
struct Delivery {
  std::string key;
  JSCValue* receiver = nullptr;
  JSCValue* bytes = nullptr;  // null: the reply could not be read
  std::uint8_t* target = nullptr;
  const std::uint8_t* source = nullptr;
  std::size_t length = 0;
  std::size_t mapped_length = 0;
  std::size_t copied = 0;
};

// A slice takes a few milliseconds to copy (its pages are first touched here).
constexpr std::size_t kSliceBytes = std::size_t{2} << 20;

void finish(Delivery* delivery) {
  if (delivery->mapped_length) munmap(const_cast<std::uint8_t*>(delivery->source), delivery->mapped_length);
  JSCContext* context = jsc_value_get_context(delivery->receiver);
  JSCValue* bytes = delivery->bytes ? delivery->bytes : jsc_value_new_null(context);
  JSCValue* result = jsc_value_function_call(delivery->receiver, G_TYPE_STRING, delivery->key.c_str(),
                                             JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(bytes);
  // An exception thrown by the receiver stays in the context otherwise.
  jsc_context_clear_exception(context);
  g_object_unref(delivery->receiver);
  delete delivery;
}

gboolean copy_slice(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  std::size_t step = std::min(kSliceBytes, delivery->length - delivery->copied);
  if (step) std::memcpy(delivery->target + delivery->copied, delivery->source + delivery->copied, step);
  delivery->copied += step;
  if (delivery->copied < delivery->length) return G_SOURCE_CONTINUE;
  finish(delivery);
  return G_SOURCE_REMOVE;
}

bool is_own_page(WebKitWebPage* page) {
  const char* uri = webkit_web_page_get_uri(page);
  return uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
}

// The engine's own release of memory under critical memory pressure: it empties its caches (fonts
// and their glyphs, decoded pictures, style and script caches), collects, and gives the free pages
// of its allocator back. Its library exports it without a public header, so it is looked up by its
// name (which spells out its arguments: two flags, critical and synchronous) and skipped where the
// engine has none. After a closed book it gives back about half of what a read PDF left behind.
using PressureHandler = void;
using PressureSingleton = PressureHandler* (*)();
using PressureRelease = void (*)(PressureHandler*, bool critical, bool synchronous);

void release_engine_memory() {
  static const auto singleton =
      reinterpret_cast<PressureSingleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<PressureRelease>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (!singleton || !release) return;
  if (PressureHandler* handler = singleton()) release(handler, true, true);
}

// After a book has closed: whatever the page no longer reaches is collected now, not at the
// collector's leisure, and the freed heap goes back to the system.
void release_memory(WebKitWebPage* page) {
#pragma GCC diagnostic push
  // The collector's calls take the C API's global context, which only this deprecated getter gives.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSGlobalContextRef context =
      webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  if (context && JSSynchronousGarbageCollectForDebugging) {
    JSSynchronousGarbageCollectForDebugging(context);
  } else if (context) {
    JSGarbageCollect(context);
  }
  release_engine_memory();
  malloc_trim(0);
}

// The first function handed over on an app page becomes its receiver; any later call is ignored.
void on_register(JSCValue* receiver, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!is_own_page(page) || g_object_get_data(G_OBJECT(page), kReceiverKey) ||
      !jsc_value_is_function(receiver))
    return;
  g_object_set_data_full(G_OBJECT(page), kReceiverKey, g_object_ref(receiver), g_object_unref);
}

// Each new document of the main frame starts without a receiver and gets a fresh registration
// function, before any of its scripts runs.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data(G_OBJECT(page), kReceiverKey, nullptr);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, kRegisterName, G_CALLBACK(on_register), page, nullptr,
                                              G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_context_set_value(context, kRegisterName, function);
  g_object_unref(function);
  g_object_unref(context);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "lectern-release-memory") == 0) {
    if (is_own_page(page)) release_memory(page);
    return TRUE;
  }
  if (g_strcmp0(webkit_user_message_get_name(message), "lectern-large-reply") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  auto* receiver = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kReceiverKey));
  if (!is_own_page(page) || !receiver || !parameters || !fds ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)")))
    return TRUE;
  const char* key = nullptr;
  guint64 length = 0;
  g_variant_get(parameters, "(&st)", &key, &length);
  auto* delivery = new Delivery;
  delivery->key = key;
  delivery->receiver = JSC_VALUE(g_object_ref(receiver));
  int fd = g_unix_fd_list_get(fds, 0, nullptr);
  void* mapped =
      fd >= 0 && length ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
  if (fd >= 0) close(fd);
  if (fd < 0 || mapped == MAP_FAILED) {
    // The page's call learns that its reply could not be read, rather than waiting for ever.
    finish(delivery);
    return TRUE;
  }
  delivery->source = static_cast<const std::uint8_t*>(mapped);
  delivery->mapped_length = length;
  JSCContext* context = jsc_value_get_context(receiver);
  JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length);
  gsize size = 0;
  auto* target = bytes && jsc_value_is_typed_array(bytes)
                     ? static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(bytes, &size))
                     : nullptr;
  if ((length && !target) || size != length) {
    // Too large for the page's memory: refused as unreadable.
    if (bytes) g_object_unref(bytes);
    jsc_context_clear_exception(context);
    finish(delivery);
    return TRUE;
  }
  delivery->bytes = bytes;
  delivery->target = target;
  delivery->length = length;
  // Copied a slice at a time between the page's own tasks, so that a book-sized reply never
  // holds the page's thread for long. The engine's own sources (its tasks and timers at 100, its
  // drawing at 110) come first: at a higher priority than theirs the slices ran back to back, one
  // long hold of the page.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, copy_slice, delivery, nullptr);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
