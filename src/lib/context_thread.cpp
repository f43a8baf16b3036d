/*
 * Parses semantic versions and runs a context build on a separate pthread with an 8 MiB stack. A
 * ThreadJob carries a pointer to the build function in and the result out; the caller joins before
 * reading it, so the job, which lives on the caller's stack, outlives the thread. An exception on
 * the thread is printed there and leaves the result empty, after which the caller ends the process
 * through fatal_exit.
 */
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <stdexcept>

#include "lib/app_context.h"
#include "shell/fatal.h"

namespace lib {

shell::SemanticVersion parse_semantic_version(const std::string& text) {
  // Each part is 0 or digits without a leading zero: "0.1.0" gives {0, 1, 0}, "01.2.3" is
  // rejected; a part too large for unsigned long long makes stoull throw std::out_of_range.
  static const std::regex pattern(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern))
    throw std::invalid_argument("unexpected character while parsing version \"" + text + "\"");
  return {std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3])};
}

namespace {

struct ThreadJob {
  const std::function<shell::AppContext()>* build;
  // Stays empty unless the build returns normally.
  std::optional<shell::AppContext> result;
};

void* context_thread_body(void* data) {
  auto* job = static_cast<ThreadJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result = (*job->build)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "thread 'app-context' failed while creating the application context: %s\n",
                 error.what());
  } catch (...) {
    std::fprintf(stderr, "thread 'app-context' failed while creating the application context\n");
  }
  return nullptr;
}

}  // namespace

shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& build) {
  ThreadJob job{&build, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 8 shifted left by 20 is 8,388,608 bytes, that is 8 MiB.
  pthread_attr_setstacksize(&attributes, std::size_t{8} << 20);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, context_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::string debug =
        "Os { code: " + std::to_string(error) + ", message: \"" + std::strerror(error) + "\" }";
    shell::fatal_exit("unable to create thread with 8MiB stack", debug);
  }
  // The join has to come before job.result is read, since the thread writes it.
  pthread_join(thread, nullptr);
  if (!job.result) shell::fatal_exit("the generated application context failed during creation");
  return std::move(*job.result);
}

}  // namespace lib
