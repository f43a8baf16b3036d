#pragma once
// The library and reader commands. Each takes the whole call, reads its arguments in order and
// answers through request.responder exactly once. The dispatcher runs them on a worker thread;
// the database work goes through shell::run_blocking, and those commands answer from the blocking
// thread once it is done, so the task returns before its answer.
#include "shell/invoke.h"

namespace library {

void scan_book(const shell::InvokeRequest& request);
void add_book(const shell::InvokeRequest& request);
void get_library(const shell::InvokeRequest& request);
void delete_book(const shell::InvokeRequest& request);
void read_book_content(const shell::InvokeRequest& request);
void read_book_bytes(const shell::InvokeRequest& request);
void update_progress(const shell::InvokeRequest& request);

}  // namespace library
