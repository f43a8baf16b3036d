// Figures for the library database and the content command: get_library over 10,000 books,
// read_book_content of a 100 MB file against `base64 -w0`, 1,000 add_book calls in a row and
// 2,000 started together, the answer time of opening a book while 2,000 add_book calls are in
// flight, and the longest stall of the event loop while a cache save waits for another
// connection's write lock.
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): POSIX declares mkdtemp here, <cstdlib> does not
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/migrations.h"
#include "db/states.h"
#include "lib/dispatch.h"
#include "library/commands.h"
#include "library/content.h"
#include "model/book_statements.h"
#include "shell/invoke.h"
#include "shell/main_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the wall clock during a run cannot bend a figure; the
// result is a fraction of a millisecond, not a whole count.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Gives the commands what they ask of the application: a state registry, where each benchmark
// stores the database pool its commands look up, and the folder they resolve as the app data
// folder.
class BenchApp : public shell::AppHandle {
 public:
  explicit BenchApp(std::string folder) : folder_(std::move(folder)) {}
  shell::StateRegistry& state() override { return registry_; }
  std::string resolve_app_data_folder() const override { return folder_; }

 private:
  std::string folder_;
  shell::StateRegistry registry_;
};

// What the benchmark keeps of a reply. Only failures hold the reply text, so thousands of pending
// answers do not each keep their JSON.
struct Answer {
  bool ok = false;
  std::size_t size = 0;
  std::string text;  // kept only for failures
};

// One call in flight: its answer, once the responder has delivered it, and when that was.
struct Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  Answer answer;
  // Taken in the responder, so it records when the answer was delivered, not when a waiter got
  // around to reading it.
  Clock::time_point at;

  // The predicate makes the wait return at once if the responder has already run, and it makes a
  // spurious wake-up go back to sleep. The answer is returned by value, after done is seen under
  // the lock.
  Answer wait() {
    std::unique_lock lock(mutex);
    answered.wait(lock, [this] { return done; });
    return answer;
  }
  bool is_done() {
    std::lock_guard lock(mutex);
    return done;
  }
};

// The responder holds the Pending by shared_ptr. The record therefore stays alive for as long as
// the responder exists, whichever thread ends up calling it and however long after the caller has
// moved on.
shell::InvokeRequest request_with(BenchApp& app, const char* name, shell::Json body,
                                  const std::shared_ptr<Pending>& pending) {
  shell::InvokeRequest request;
  request.command = name;
  request.body = std::move(body);
  request.app = &app;
  request.responder = shell::Responder([pending](const shell::Reply& reply) {
    std::lock_guard lock(pending->mutex);
    pending->answer.ok = reply.ok;
    // The size is the length of the reply's JSON text, which is the byte count the get_library
    // figure prints.
    pending->answer.size = reply.json.size();
    if (!reply.ok) pending->answer.text = reply.json;
    pending->at = Clock::now();
    pending->done = true;
    pending->answered.notify_all();
  });
  return request;
}

// Calls a command directly and waits for what its responder received.
Answer call(void (*command)(const shell::InvokeRequest&), BenchApp& app, const char* name, shell::Json body) {
  // The command may answer before it returns or later from another thread; waiting on the Pending
  // covers both cases.
  auto pending = std::make_shared<Pending>();
  command(request_with(app, name, std::move(body), pending));
  return pending->wait();
}

// Hands a call to the dispatcher, as the window does, without waiting for its answer.
std::shared_ptr<Pending> dispatch(BenchApp& app, const char* name, shell::Json body) {
  auto pending = std::make_shared<Pending>();
  auto request = request_with(app, name, std::move(body), pending);
  lib::dispatch_invoke(request);
  return pending;
}

struct Figures {
  double median = 0, worst = 0;
};

// Takes the runs by value, so sorting leaves the caller's vector as it was. The median is the
// element at size/2, which for 30 runs is index 15, the upper of the two middle values. The runs
// must not be empty.
Figures figures_of(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return {runs[runs.size() / 2], runs.back()};
}

// Any failure to build the pool or to apply the migrations ends the whole process with status 1,
// so the callers never see an unprepared database.
db::DbPool fresh_pool(const std::filesystem::path& file, db::PoolSettings settings = {}) {
  auto pool = db::DbPool::build(file.string(), settings);
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().c_str());
    std::exit(1);
  }
  auto connection = pool->get();
  if (!connection || !db::run_pending_migrations(connection->get(), db::builtin_migrations())) std::exit(1);
  return *pool;
}

// Stores a book row for path: the read commands serve the library's books only.
void store_book_path(const db::DbPool& pool, const std::string& id, const std::string& path) {
  model::Book book;
  book.id = id;
  book.title = "Bench";
  book.path = path;
  auto connection = pool.get();
  if (!connection || !model::insert_book(connection->get(), book))
    std::fprintf(stderr, "could not store %s\n", path.c_str());
}

model::Book make_book(int i) {
  model::Book book;
  // Adding 100000000000 gives twelve digits for any i used here. For example, i = 42 yields
  // "00000000-0000-4000-8000-100000000042", so every id is distinct and has the UUID shape.
  book.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  book.title = "Book number " + std::to_string(i) + ".pdf";
  // Every third book, where i is divisible by 3, has no author, so the rows include both set and
  // absent authors.
  book.author = i % 3 ? std::optional<std::string>("Author " + std::to_string(i % 97)) : std::nullopt;
  book.path = "/home/reader/Books/Collection/Book number " + std::to_string(i) + ".pdf";
  book.format = "pdf";
  book.size = 1'000'000 + i;
  book.added_at = 1'733'000'000 + i;
  book.current_page = i % 300;
  book.total_pages = 300;
  return book;
}

// Silences the commands' progress lines while a figure is taken.
class QuietStdout {
 public:
  // Flushing first sends text already buffered to the real standard output before fd 1 is pointed
  // at /dev/null. Only fd 1 moves, so the figures printed to stderr still show.
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
  }
  // The flush comes before fd 1 is restored, so anything buffered while quiet goes to /dev/null
  // rather than leaking out afterwards.
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Opening a book (read_book_content of a 2 MB file, and scan_book of it) through the dispatcher,
// alone and while 2,000 add_book calls started together, as a dropped folder starts them, are in
// flight.
void open_during_import(const std::filesystem::path& folder) {
  std::filesystem::create_directory(folder);
  auto pool = fresh_pool(folder / "library.db");
  BenchApp app(folder.string());
  app.state().manage(LibraryDbState{pool});
  std::string path = (folder / "book.epub").string();
  {
    // 2 MiB of bytes from a generator seeded with 11, so the file is the same on every run.
    std::vector<char> data(2u << 20);
    std::mt19937 random(11);
    for (auto& byte : data) byte = static_cast<char>(random());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  store_book_path(pool, "opened", path);
  int failures = 0;
  // Times each open from dispatch until its answer arrives, and counts failed answers in failures.
  auto open_once = [&](const char* name) {
    auto start = Clock::now();
    auto answer = dispatch(app, name, {{"path", path}})->wait();
    if (!answer.ok) ++failures;
    return ms_since(start);
  };
  const int kOpens = 30;
  std::vector<double> read_alone, scan_alone, read_busy, scan_busy;
  std::size_t in_flight_at_first = 0, in_flight_at_last = 0;
  int add_failures = 0;
  std::string add_failure;
  double import_ms = 0;
  {
    QuietStdout quiet;
    // The lone opens run before any add_book is dispatched, giving the baseline for the busy
    // figures.
    for (int i = 0; i < kOpens; ++i) read_alone.push_back(open_once("read_book_content"));
    for (int i = 0; i < kOpens; ++i) scan_alone.push_back(open_once("scan_book"));

    std::vector<std::shared_ptr<Pending>> adds;
    auto start = Clock::now();
    // Each add is handed to the dispatcher without waiting, so all 2000 can still be in flight
    // while the busy opens are timed.
    for (int i = 0; i < 2000; ++i) {
      std::string json;
      model::serialize_book(make_book(50'000 + i), json);
      adds.push_back(dispatch(app, "add_book", {{"book", shell::Json::parse(json)}}));
    }
    // Counts the adds whose responder has not run yet. It is sampled after the first busy read and
    // after the last busy scan, to show how far the opens overlapped the import.
    auto in_flight = [&] {
      return static_cast<std::size_t>(
          std::count_if(adds.begin(), adds.end(), [](auto& add) { return !add->is_done(); }));
    };
    for (int i = 0; i < kOpens; ++i) {
      read_busy.push_back(open_once("read_book_content"));
      if (i == 0) in_flight_at_first = in_flight();
      scan_busy.push_back(open_once("scan_book"));
    }
    in_flight_at_last = in_flight();
    // The import time runs from before the first dispatch to the latest delivery time among the
    // adds, not to when this loop finished waiting on them.
    Clock::time_point last_answer = start;
    for (auto& add : adds) {
      auto answer = add->wait();
      // The post-increment keeps the text of the first failure only; later failures are just
      // counted.
      if (!answer.ok && add_failures++ == 0) add_failure = answer.text;
      last_answer = std::max(last_answer, add->at);
    }
    import_ms = std::chrono::duration<double, std::milli>(last_answer - start).count();
  }
  auto ra = figures_of(read_alone), sa = figures_of(scan_alone), rb = figures_of(read_busy),
       sb = figures_of(scan_busy);
  std::fprintf(
      stderr,
      "open of a 2 MB book: read_book_content alone median %.2f ms (worst %.2f), during a 2000-book import "
      "median %.2f ms (worst %.2f); scan_book alone median %.2f ms (worst %.2f), during the import median "
      "%.2f ms (worst %.2f); %d failed opens\n",
      ra.median, ra.worst, rb.median, rb.worst, sa.median, sa.worst, sb.median, sb.worst, failures);
  std::fprintf(
      stderr,
      "  the import: 2000 add_book answered in %.0f ms, %d failures; adds still in flight when the first "
      "open was answered: %zu, after the last open: %zu%s%s\n",
      import_ms, add_failures, in_flight_at_first, in_flight_at_last, add_failures ? "; first failure: " : "",
      add_failure.c_str());
}

// The longest gap between the ticks of a 1 ms timer on the event loop while save_archivist_cache
// of a 4 MB text runs, with or without another connection holding the write lock for 2 s.
void cache_save_stall(const std::filesystem::path& folder, bool hold_lock) {
  std::filesystem::create_directory(folder);
  auto pool = fresh_pool(folder / "library.db");
  BenchApp app(folder.string());
  app.state().manage(CachePoolState{pool});

  // Shared by the two timers, the responder's posted callback and this function. locked is atomic
  // because the holder thread writes it while this thread polls it.
  struct Run {
    BenchApp* app;
    GMainLoop* loop;
    shell::Json body;
    Clock::time_point last_tick, dispatched, answered;
    double worst_gap = 0, idle_gap = 0, dispatch_ms = 0;
    bool measuring = false, ok = false;
    std::string text;
    std::atomic<bool> locked{false};
  } run;
  run.app = &app;
  run.loop = g_main_loop_new(nullptr, FALSE);
  // The body as the bridge hands it over, parsed already.
  std::string archive;
  archive.reserve(4u << 20);
  while (archive.size() < (4u << 20)) archive += R"({"name":"Character","notes":"a line of notes"},)";
  run.body = shell::Json{{"bookId", "book"}, {"archiveJson", std::move(archive)}};

  const auto lock_time = std::chrono::milliseconds(2000);
  std::thread holder;
  // A second connection takes BEGIN EXCLUSIVE, holds it for 2 s and rolls back. This thread waits
  // until locked is set, so the save is sure to meet the lock.
  if (hold_lock) {
    holder = std::thread([&] {
      auto connection = db::Connection::open((folder / "library.db").string());
      if (!connection || !(*connection)->execute_batch("BEGIN EXCLUSIVE")) {
        std::fprintf(stderr, "could not take the write lock\n");
        std::exit(1);
      }
      run.locked = true;
      std::this_thread::sleep_for(lock_time);
      (void)(*connection)->execute_batch("ROLLBACK");
    });
    while (!run.locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Each tick records the gap since the previous one. Anything that blocks the loop thread shows
  // up as a gap about as long as the block. Gaps go to idle_gap before the save starts and to
  // worst_gap after.
  g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto& run = *static_cast<Run*>(data);
        auto now = Clock::now();
        double gap = std::chrono::duration<double, std::milli>(now - run.last_tick).count();
        // The first tick has no previous tick, since last_tick is still its default, so it records
        // nothing.
        if (run.measuring)
          run.worst_gap = std::max(run.worst_gap, gap);
        else if (run.last_tick != Clock::time_point{})
          run.idle_gap = std::max(run.idle_gap, gap);
        run.last_tick = now;
        return G_SOURCE_CONTINUE;
      },
      &run);
  // Start the save from the loop once the timer has ticked on its own for a while.
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        // Runs once, 300 ms in, because it returns G_SOURCE_REMOVE. measuring is set before the
        // dispatch, so a stall inside dispatch_invoke itself counts. The body is moved out,
        // leaving run.body empty.
        auto& run = *static_cast<Run*>(data);
        run.measuring = true;
        run.dispatched = Clock::now();
        shell::InvokeRequest request;
        request.command = "save_archivist_cache";
        request.body = std::move(run.body);
        request.app = run.app;
        request.responder = shell::Responder([&run](shell::Reply reply) {
          // The answer is posted to the main loop, so run's reply fields are written on the loop
          // thread. Twenty milliseconds later a one-shot timer quits the loop.
          shell::post_to_main([&run, reply = std::move(reply)] {
            run.answered = Clock::now();
            run.ok = reply.ok;
            run.text = reply.json;
            // A few more ticks after the answer, then stop.
            g_timeout_add(
                20,
                [](gpointer loop) -> gboolean {
                  g_main_loop_quit(static_cast<GMainLoop*>(loop));
                  return G_SOURCE_REMOVE;
                },
                run.loop);
          });
        });
        auto start = Clock::now();
        lib::dispatch_invoke(request);
        // The reset happens inside the timed span, so dispatch_ms includes tearing down the
        // request as well as the dispatch.
        request = {};
        run.dispatch_ms = ms_since(start);
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);
  // The holder sleeps the full 2 s and then rolls back; joining waits for it even if the answer
  // came earlier.
  if (holder.joinable()) holder.join();
  g_main_loop_unref(run.loop);
  std::fprintf(
      stderr,
      "save_archivist_cache of 4 MB %s: longest event-loop stall %.1f ms (the call itself %.1f ms; longest "
      "gap of the idle loop before it %.1f ms), answered after %.1f ms (%s)\n",
      hold_lock ? "while another connection holds the write lock for 2 s" : "with the database free",
      run.worst_gap, run.dispatch_ms, run.idle_gap,
      std::chrono::duration<double, std::milli>(run.answered - run.dispatched).count(),
      run.ok ? "ok" : run.text.c_str());
}

// The order matters for the ids: 0–999 go in one after another, 1000–2999 concurrently, and
// 3000–9999 in bulk. That brings the library to exactly 10,000 books before get_library is timed.
int run_benchmarks(const std::filesystem::path& folder) {
  db::PoolSettings settings;
  auto pool = db::DbPool::build((folder / "library.db").string(), settings);
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().c_str());
    return 1;
  }
  {
    auto connection = pool->get();
    if (!connection || !db::run_pending_migrations(connection->get(), db::builtin_migrations())) return 1;
  }
  BenchApp app(folder.string());
  app.state().manage(LibraryDbState{*pool});

  // 1,000 add_book calls in a row, each its own command with its own check-out and statement.
  {
    int failures = 0;
    double total = 0;
    {
      QuietStdout quiet;
      auto start = Clock::now();
      for (int i = 0; i < 1000; ++i) {
        std::string json;
        model::serialize_book(make_book(i), json);
        if (!call(library::add_book, app, "add_book", {{"book", shell::Json::parse(json)}}).ok) ++failures;
      }
      total = ms_since(start);
    }
    std::fprintf(stderr, "add_book x1000: %.1f ms total, %.0f rows/s, %d failures\n", total,
                 1000.0 / (total / 1000.0), failures);
  }

  // 2,000 add_book calls started together, as a dropped folder starts them.
  {
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_mutex;
    double total = 0;
    {
      QuietStdout quiet;
      // 2001 counts the 2000 caller threads plus this thread.
      std::latch start(2001);  // the callers and this thread, which starts the clock
      std::vector<std::thread> callers;
      for (int i = 1000; i < 3000; ++i) {
        callers.emplace_back([&, i] {
          std::string json;
          model::serialize_book(make_book(i), json);
          auto body = shell::Json{{"book", shell::Json::parse(json)}};
          start.arrive_and_wait();
          auto answer = call(library::add_book, app, "add_book", std::move(body));
          if (answer.ok) return;
          std::lock_guard lock(failure_mutex);
          if (failures++ == 0) first_failure = answer.text;
        });
      }
      // The clock starts just before this thread arrives at the latch, which releases all the
      // callers. The total therefore covers the calls plus the joins, but not the preparation of
      // the bodies.
      auto started = Clock::now();
      start.arrive_and_wait();
      for (auto& caller : callers) caller.join();
      total = ms_since(started);
    }
    std::fprintf(stderr, "add_book x2000 started together: %.1f ms total, %d failures%s%s\n", total,
                 failures.load(), first_failure.empty() ? "" : ", first: ", first_failure.c_str());
  }

  // Fill up to 10,000 books in one transaction, then time get_library.
  {
    // All 7000 inserts share one transaction, so they are committed once rather than row by row.
    auto connection = pool->get();
    (void)(*connection)->execute_batch("BEGIN");
    for (int i = 3000; i < 10000; ++i) (void)model::insert_book(connection->get(), make_book(i));
    (void)(*connection)->execute_batch("COMMIT");
  }
  {
    std::vector<double> runs;
    std::size_t bytes = 0;
    {
      QuietStdout quiet;
      for (int run = 0; run < 25; ++run) {
        auto start = Clock::now();
        auto answer = call(library::get_library, app, "get_library", shell::Json::object());
        runs.push_back(ms_since(start));
        bytes = answer.size;
      }
    }
    // With 25 runs the median is index 12 and the best is index 0.
    std::sort(runs.begin(), runs.end());
    std::fprintf(
        stderr,
        "get_library of 10000 books: median %.2f ms, best %.2f ms, %zu bytes of JSON (goal < 20 ms)\n",
        runs[runs.size() / 2], runs.front(), bytes);
  }

  // read_book_content of a 100 MB file against base64 -w0 on the same file.
  {
    std::string path = (folder / "book.bin").string();
    {
      // 100 MiB is a multiple of 8, so filling 8 bytes at a time from the generator seeded with 7
      // covers every byte.
      std::vector<char> data(100u << 20);
      std::mt19937_64 random(7);
      for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        auto value = random();
        std::memcpy(&data[i], &value, 8);
      }
      std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    store_book_path(*pool, "large", path);
    (void)library::read_regular_file(path);  // warm the page cache

    // Keeps the fastest of five runs, so a single slow run caused by other load does not raise the
    // figure.
    auto best = [](auto&& work) {
      double best_ms = 1e18;
      for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        work();
        best_ms = std::min(best_ms, ms_since(start));
      }
      return best_ms;
    };
    double read_ms = best([&] { (void)library::read_regular_file(path); });
    auto bytes = library::read_regular_file(path);
    double encode_ms = best([&] { (void)library::base64_json_string(bytes->data(), bytes->size); });
    bytes->release();
    double command_ms = 0;
    {
      QuietStdout quiet;
      command_ms = best([&] {
        (void)call(library::read_book_content, app, "read_book_content", {{"path", path}});
      });
    }
    // The output is thrown away, so the tool's time is its read and encoding only, comparable to
    // the command's.
    std::string shell_command = "base64 -w0 '" + path + "' > /dev/null";
    double tool_ms = best([&] {
      if (std::system(shell_command.c_str()) != 0) std::fprintf(stderr, "base64 failed\n");
    });
    std::fprintf(
        stderr,
        "read_book_content 100 MB: command %.1f ms (read %.1f ms + base64 %.1f ms); base64 -w0 %.1f ms; "
        "ratio %.2fx (goal <= 2x)\n",
        command_ms, read_ms, encode_ms, tool_ms, command_ms / tool_ms);
  }

  open_during_import(folder / "import");
  // The free case runs first, then the locked one, each in its own folder with its own database
  // file.
  for (bool hold_lock : {false, true}) cache_save_stall(folder / (hold_lock ? "locked" : "free"), hold_lock);
  return 0;
}

}  // namespace

// The figures are taken in a fresh temporary folder, which goes again however the run ends.
int main() {
  std::string pattern;
  int status = 1;
  try {
    pattern = (std::filesystem::temp_directory_path() / "lectern-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place inside the string's buffer, so pattern then names the
    // folder it created.
    if (!::mkdtemp(pattern.data())) return 1;
    status = run_benchmarks(pattern);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_db: %s\n", error.what());
  }
  std::error_code ignored;
  // The error_code form means a failure to remove the folder cannot throw out of main.
  if (!pattern.empty()) std::filesystem::remove_all(pattern, ignored);
  return status;
}
