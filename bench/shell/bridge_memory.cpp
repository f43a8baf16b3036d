// Memory of the host over many bridge calls: the fuzzer's calls (every command the page may name,
// random arguments) in rounds, answered and dropped, with the resident size printed after each
// round. Whatever a call leaves behind shows as growth that never levels off.
//
//   bench_bridge_memory [calls, default 1000000] > /dev/null   (the figures go to standard error;
//   the commands' own lines to standard output)
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "db/states.h"
#include "fuzz_calls.h"
#include "plugin_calls.h"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void run(std::uint64_t total) {
  testing_support::TempFolder folder;
  ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  ::setenv("HOME", folder.path().c_str(), 1);

  plugin_calls::Shell shell([](const std::string& event, const shell::Json& payload) {
    (void)(shell::Json(event).dump() + payload.dump(-1, ' ', false, shell::Json::error_handler_t::replace));
  });
  db::DbPool pool = testing_support::migrated_pool(folder);
  shell.app->state().manage(CachePoolState{pool});
  shell.app->state().manage(LibraryDbState{pool});

  fuzz_calls::Generator generate(20261216, folder);
  const auto names = fuzz_calls::command_names(shell.app->context().permissions);
  std::atomic<std::uint64_t> answered{0};
  std::uint64_t sent = 0;
  const std::uint64_t report_every = std::max<std::uint64_t>(total / 10, 1);
  auto started = std::chrono::steady_clock::now();
  std::fprintf(stderr, "%12s %12s %10s\n", "calls", "rss_kib", "seconds");
  std::fprintf(stderr, "%12llu %12ld %10.1f\n", 0ULL, resident_kib(), 0.0);
  while (sent < total) {
    for (const auto& name : names) {
      shell::InvokeBody body = generate.arguments(name);
      if (std::holds_alternative<shell::Json>(body)) {
        auto read = fuzz_calls::through_the_wire_text(name, std::get<shell::Json>(body));
        body = read ? std::move(*read) : shell::Json::object();
      }
      shell.call(name, std::move(body), shell::Responder([&](const shell::Reply&) { ++answered; }));
      ++sent;
      // The page never has more than a few thousand calls open at once.
      while (sent - answered.load() > 2000) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (sent % report_every == 0) {
        {
          std::lock_guard lock(shell.dialogs.mutex);  // the stand-in dialogs' own record is not the host's
          shell.dialogs.files.clear();
          shell.dialogs.files.shrink_to_fit();
          shell.dialogs.messages.clear();
          shell.dialogs.messages.shrink_to_fit();
        }
        {
          std::lock_guard lock(shell.opened.mutex);  // nor is the stand-in opener's
          shell.opened.urls.clear();
          shell.opened.urls.shrink_to_fit();
        }
        malloc_trim(0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "%12llu %12ld %10.1f\n", static_cast<unsigned long long>(sent), resident_kib(),
                     seconds);
        std::fflush(stderr);
      }
      if (sent >= total) break;
    }
  }
  while (answered.load() < sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::fprintf(stderr, "answered %llu of %llu\n", static_cast<unsigned long long>(answered.load()),
               static_cast<unsigned long long>(sent));
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  try {
    run(total);
  } catch (const std::exception& error) {
    // Caught here so that the temporary folder is removed as the run unwinds.
    std::fprintf(stderr, "bench_bridge_memory: %s\n", error.what());
    return 1;
  }
  return 0;
}
