#pragma once
// The story companions' cache commands. Each reads its arguments at once on the calling thread
// (the window's) and runs its database work on a blocking thread, so that a busy database never
// holds the window. The calls of one kind of cache are answered one after another, in the order
// they were made: a load issued after a save sees it.
#include "shell/invoke.h"

namespace lib {

void get_archivist_cache(shell::InvokeRequest& request);
void save_archivist_cache(shell::InvokeRequest& request);
void get_cartographer_cache(shell::InvokeRequest& request);
void save_cartographer_cache(shell::InvokeRequest& request);

}  // namespace lib
