/*
 * Runs a job on the default main context: at once if the caller already owns that context,
 * otherwise queued. The destroy notifier frees the heap copy afterwards.
 */
#include "shell/main_loop.h"

#include <glib.h>

namespace shell {

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell
