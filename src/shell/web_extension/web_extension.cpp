// Runs inside the browser engine's web process: receives large replies as a sealed memory file
// and copies them into a byte array made in the page's own context, which is far faster than
// sending them through the message channel. Each goes to the one receiver that the page's bridge
// registered at the start of the document, with the reply's random key. It also watches the
// process's own memory and tells that receiver when a page (pdf.js's worker runs here) eats it.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
// Handed to the receiver in place of a large reply's key (which is 32 hex digits): the process's
// memory has passed its limit. Only this extension holds the receiver, so nothing in the page can
// make the notice up.
constexpr const char* kMemoryPressureKey = "memory-pressure";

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

// The watch on the process's resident memory. pdf.js's worker runs in this process, and a hostile
// PDF can make it allocate without bound, at hundreds of MiB a second: no bound that pdf.js is
// given covers every way. Read every kWatchIntervalMs (one small read of /proc/self/statm); past
// the limit, each app page is told once, and told again only when the memory has grown by another
// quarter of the limit (an ended worker may still finish what it was doing, and another page may
// start meanwhile) or has fallen under three quarters of the limit and passes it anew. A second
// after a notice the process collects and trims, so that what the ended worker held goes back to
// the system.
//
// The limit: a quarter of the machine's memory, and never under 1.5 GiB nor over 2 GiB. A heavy
// sound page (a canvas of 128 MiB, a scan of 100 megapixels decoded and scaled down, the next
// page made ready ahead) takes the process about 1 GiB above its 200–300 MiB for a moment: 2 GiB
// leaves that half as much again, and nothing a reader shows needs more, however large the
// machine; under 1.5 GiB such pages would be given up on. A notice only ends a PDF page being
// drawn, so a process that holds more for another reason loses nothing by it.
// LECTERN_WEB_MEMORY_LIMIT_MIB (a whole number of MiB, at least 64) sets another, for tests.
constexpr guint kWatchIntervalMs = 200;
constexpr guint kReleaseAfterNoticeMs = 1000;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kLeastLimit = std::uint64_t{3} << 29;
constexpr std::uint64_t kMostLimit = std::uint64_t{2} << 30;

struct MemoryWatch {
  WebKitWebExtension* extension = nullptr;
  std::vector<guint64> pages;  // the ids of the pages made in this process
  std::uint64_t limit = 0;
  std::uint64_t next_notice = 0;  // the memory at which the pages are told next
  long page_size = 4096;
};

MemoryWatch& memory_watch() {
  static MemoryWatch watch;
  return watch;
}

std::uint64_t memory_limit() {
  if (const char* given = std::getenv("LECTERN_WEB_MEMORY_LIMIT_MIB")) {
    char* end = nullptr;
    unsigned long long mib = std::strtoull(given, &end, 10);
    if (end != given && *end == '\0' && mib >= 64 && mib <= (std::uint64_t{1} << 30)) return mib * kMiB;
  }
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGESIZE);
  std::uint64_t total = pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size) : 0;
  return std::clamp(total / 4, kLeastLimit, kMostLimit);
}

// The process's resident bytes (the second field of /proc/self/statm, in pages); 0 if unreadable.
std::uint64_t resident_bytes(long page_size) {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return 0;
  text[length] = '\0';
  unsigned long long size = 0;
  unsigned long long resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  return resident * std::uint64_t(page_size);
}

// The app pages still open, each with its receiver if its bridge registered one.
template <typename Visit>
void for_each_own_page(MemoryWatch& watch, Visit visit) {
  std::vector<guint64> open;
  for (guint64 id : watch.pages) {
    WebKitWebPage* page = webkit_web_extension_get_page(watch.extension, id);
    if (!page) continue;
    open.push_back(id);
    if (is_own_page(page)) visit(page);
  }
  watch.pages = std::move(open);
}

gboolean release_after_notice(gpointer) {
  for_each_own_page(memory_watch(), [](WebKitWebPage* page) { release_memory(page); });
  return G_SOURCE_REMOVE;
}

gboolean watch_memory(gpointer) {
  MemoryWatch& watch = memory_watch();
  std::uint64_t resident = resident_bytes(watch.page_size);
  if (!resident) return G_SOURCE_CONTINUE;
  if (resident < watch.limit / 4 * 3) watch.next_notice = watch.limit;
  if (resident < watch.next_notice) return G_SOURCE_CONTINUE;
  watch.next_notice = resident + watch.limit / 4;
  std::fprintf(stderr, "web process memory: %llu MiB, over its limit of %llu MiB\n",
               static_cast<unsigned long long>(resident / kMiB),
               static_cast<unsigned long long>(watch.limit / kMiB));
  for_each_own_page(watch, [](WebKitWebPage* page) {
    auto* receiver = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kReceiverKey));
    if (!receiver) return;
    JSCContext* context = jsc_value_get_context(receiver);
    JSCValue* nothing = jsc_value_new_null(context);
    JSCValue* result = jsc_value_function_call(receiver, G_TYPE_STRING, kMemoryPressureKey, JSC_TYPE_VALUE,
                                               nothing, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(nothing);
    jsc_context_clear_exception(context);
  });
  g_timeout_add(kReleaseAfterNoticeMs, release_after_notice, nullptr);
  return G_SOURCE_CONTINUE;
}

void start_memory_watch(WebKitWebExtension* extension) {
  MemoryWatch& watch = memory_watch();
  watch.extension = extension;
  watch.limit = memory_limit();
  watch.next_notice = watch.limit;
  long page_size = sysconf(_SC_PAGESIZE);
  if (page_size > 0) watch.page_size = page_size;
  g_timeout_add(kWatchIntervalMs, watch_memory, nullptr);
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
  memory_watch().pages.push_back(webkit_web_page_get_id(page));
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  start_memory_watch(extension);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
