/*
 * Routes a page's invoke call by its command name. greet is answered at once on the calling
 * thread, the library commands are moved into a spawned task, and the cache commands are handed to
 * their own functions, which read their arguments at once and queue the work. An unknown name
 * returns false so that the caller can answer it some other way.
 */
#include "lib/dispatch.h"

#include <string_view>

#include "lib/cache_commands.h"
#include "library/commands.h"
#include "shell/args.h"
#include "shell/runtime.h"

namespace lib {

std::string greeting_for(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from the Lectern native host.";
}

namespace {

void greet(shell::InvokeRequest& request) {
  auto name = shell::read_text_argument(request, "name");
  // Returning the void reject call ends the command when the name argument is missing or not text.
  if (!name) return request.responder.reject(name.error());
  request.responder.resolve(greeting_for(*name));
}

using Spawned = void (*)(const shell::InvokeRequest&);

// The task owns the call; the command reads it there.
void spawn_command(shell::InvokeRequest& request, Spawned command) {
  // The request is moved into the task, so the task owns it after dispatch returns; the caller's
  // request is left moved-from and must not be read again.
  shell::spawn([command, moved = std::move(request)] { command(moved); });
}

}  // namespace

bool dispatch_invoke(shell::InvokeRequest& request) {
  const std::string_view name = request.command;
  // Only these lengths can name a command; others are not compared at all.
  switch (name.size()) {
    case 5:
      // The comma operator runs the command, then yields true.
      if (name == "greet") return greet(request), true;
      break;
    case 8:
      if (name == "add_book") return spawn_command(request, library::add_book), true;
      break;
    case 9:
      if (name == "scan_book") return spawn_command(request, library::scan_book), true;
      break;
    case 11:
      if (name == "get_library") return spawn_command(request, library::get_library), true;
      if (name == "delete_book") return spawn_command(request, library::delete_book), true;
      break;
    case 15:
      if (name == "read_book_bytes") return spawn_command(request, library::read_book_bytes), true;
      if (name == "update_progress") return spawn_command(request, library::update_progress), true;
      break;
    case 17:
      if (name == "read_book_content") return spawn_command(request, library::read_book_content), true;
      break;
    case 19:
      // Cache commands are not spawned: they read their arguments on this thread and queue their
      // own work.
      if (name == "get_archivist_cache") return get_archivist_cache(request), true;
      break;
    case 20:
      if (name == "save_archivist_cache") return save_archivist_cache(request), true;
      break;
    case 22:
      if (name == "get_cartographer_cache") return get_cartographer_cache(request), true;
      break;
    case 23:
      if (name == "save_cartographer_cache") return save_cartographer_cache(request), true;
      break;
    default:
      break;
  }
  return false;
}

// Taking the request by value keeps it alive in this frame while dispatch moves it out for spawned
// commands.
bool invoke_handler_entry(shell::InvokeRequest request) {
  return dispatch_invoke(request);
}

}  // namespace lib
