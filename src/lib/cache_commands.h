#pragma once
// The story companions' cache commands. The dispatcher runs them inline on the main thread;
// each answers through request.responder before it returns.
#include "shell/invoke.h"

namespace lib {

void get_archivist_cache(shell::InvokeRequest& request);
void save_archivist_cache(shell::InvokeRequest& request);
void get_cartographer_cache(shell::InvokeRequest& request);
void save_cartographer_cache(shell::InvokeRequest& request);

}  // namespace lib
