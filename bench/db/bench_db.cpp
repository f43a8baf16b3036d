// Figures for the library database and the content command: get_library over 10,000 books,
// read_book_content of a 100 MB file against `base64 -w0`, 1,000 add_book calls in a row and
// 2,000 started together.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "library/commands.h"
#include "library/content.h"
#include "model/book_statements.h"
#include "shell/invoke.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class BenchApp : public shell::AppHandle {
 public:
  explicit BenchApp(std::string folder) : folder_(std::move(folder)) {}
  shell::StateRegistry& state() override { return registry_; }
  std::string resolve_app_data_folder() const override { return folder_; }

 private:
  std::string folder_;
  shell::StateRegistry registry_;
};

struct Answer {
  bool ok = false;
  std::size_t size = 0;
  std::string text;  // kept only for failures
};

// Calls a command on this thread and returns what its responder received.
Answer call(void (*command)(shell::InvokeRequest), BenchApp& app, const char* name, shell::Json body) {
  auto answer = std::make_shared<Answer>();
  shell::InvokeRequest request;
  request.command = name;
  request.body = std::move(body);
  request.app = &app;
  request.responder = shell::Responder([answer](shell::Reply reply) {
    answer->ok = reply.ok;
    answer->size = reply.json.size();
    if (!reply.ok) answer->text = reply.json;
  });
  command(std::move(request));
  return *answer;
}

model::Book make_book(int i) {
  model::Book book;
  book.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  book.title = "Book number " + std::to_string(i) + ".pdf";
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
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lectern-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  std::filesystem::path folder = pattern;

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
    std::fprintf(stderr, "add_book x1000: %.1f ms total, %.0f rows/s, %d failures\n", total, 1000.0 / (total / 1000.0),
                 failures);
  }

  // 2,000 add_book calls started together, as a dropped folder starts them.
  {
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_mutex;
    double total = 0;
    {
      QuietStdout quiet;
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
      auto started = Clock::now();
      start.arrive_and_wait();
      for (auto& caller : callers) caller.join();
      total = ms_since(started);
    }
    std::fprintf(stderr, "add_book x2000 started together: %.1f ms total, %d failures%s%s\n", total, failures.load(),
                 first_failure.empty() ? "" : ", first: ", first_failure.c_str());
  }

  // Fill up to 10,000 books in one transaction, then time get_library.
  {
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
    std::sort(runs.begin(), runs.end());
    std::fprintf(stderr, "get_library of 10000 books: median %.2f ms, best %.2f ms, %zu bytes of JSON (goal < 20 ms)\n",
                 runs[runs.size() / 2], runs.front(), bytes);
  }

  // read_book_content of a 100 MB file against base64 -w0 on the same file.
  {
    std::string path = (folder / "book.bin").string();
    {
      std::vector<char> data(100u << 20);
      std::mt19937_64 random(7);
      for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        auto value = random();
        std::memcpy(&data[i], &value, 8);
      }
      std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    (void)library::read_regular_file(path);  // warm the page cache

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
      command_ms = best([&] { (void)call(library::read_book_content, app, "read_book_content", {{"path", path}}); });
    }
    std::string shell_command = "base64 -w0 '" + path + "' > /dev/null";
    double tool_ms = best([&] {
      if (std::system(shell_command.c_str()) != 0) std::fprintf(stderr, "base64 failed\n");
    });
    std::fprintf(stderr,
                 "read_book_content 100 MB: command %.1f ms (read %.1f ms + base64 %.1f ms); base64 -w0 %.1f ms; "
                 "ratio %.2fx (goal <= 2x)\n",
                 command_ms, read_ms, encode_ms, tool_ms, command_ms / tool_ms);
  }

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
