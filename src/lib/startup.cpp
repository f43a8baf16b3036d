/*
 * Starts the program: it bounds heap retention, registers four plugins, a setup step and the
 * command dispatcher, builds the context on its own thread, and runs the application. Setup opens
 * the database and stores its pool as two state types.
 */
#include "lib/startup.h"

#include <cstdio>

#include "db/database.h"
#include "db/states.h"
#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "library/heap.h"
#include "shell/fatal.h"
#include "shell/plugins/plugins.h"

namespace lib {

shell::Expected<void> setup_application(shell::App& app) {
  db::DbPool pool = db::initialize_database(app);
  CachePoolState cache{pool};
  // The cache state is built from pool before the next line moves pool away; swapping these lines
  // would give it a moved-from pool.
  app.state().manage<CachePoolState>(std::move(cache));
  app.state().manage<LibraryDbState>(LibraryDbState{std::move(pool)});
  return {};
}

void run_application(int argc, char** argv) {
  auto builder = shell::Builder::default_builder(argc, argv);
  builder.plugin(shell::plugins::make_opener());
  builder.plugin(shell::plugins::make_dialog());
  builder.plugin(shell::plugins::make_file_system());
  builder.plugin(shell::plugins::make_deep_link());
  builder.setup(setup_application);
  builder.invoke_handler(dispatch_invoke);

  shell::AppContext context = build_context_on_thread(build_app_context);
  auto result = builder.run(std::move(context));
  // A failed run ends the process through fatal_exit with the error text.
  if (!result) shell::fatal_exit("error while running the application", result.error());
}

int process_entry(int argc, char** argv) {
  library::bound_heap_retention();
  // The main thread keeps the program's name: on Linux, naming it would rename the process.
  run_application(argc, argv);
  // Writes out any stdout output still buffered before the exit code is returned.
  std::fflush(stdout);
  return 0;
}

}  // namespace lib
