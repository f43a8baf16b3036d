#include "library/commands.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "db/states.h"
#include "library/content.h"
#include "library/support.h"
#include "model/book.h"
#include "model/book_statements.h"
#include "shell/args.h"
#include "shell/json.h"
#include "shell/runtime.h"

namespace library {
namespace {

using shell::Expected;

// Runs database work on a blocking thread and hands its result, or the text of a job that threw,
// to then on that thread. The calling task returns at once and holds no worker while it waits.
template <class F, class Then>
void run_job(F&& job, Then&& then) {
  using Result = std::invoke_result_t<std::decay_t<F>&>;
  shell::run_blocking(
      [job = std::forward<F>(job)]() mutable -> Result {
        try {
          return job();
        } catch (const std::exception& error) {
          return shell::fail(std::string("the database job ended without a result: ") + error.what());
        } catch (...) {
          return shell::fail("the database job ended without a result");
        }
      },
      std::forward<Then>(then));
}

// The final component of the path, trailing separators ignored; empty when there is none.
std::string final_component(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  std::size_t start = path.find_last_of('/', end);
  std::string name = path.substr(start == std::string::npos ? 0 : start + 1,
                                 end - (start == std::string::npos ? 0 : start + 1) + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// The text after the last dot; none when the only dot is the first character.
std::string extension_of(const std::string& name) {
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::int64_t now_seconds() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return seconds.count() < 0 ? 0 : seconds.count();
}

}  // namespace

void scan_book(const shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto path = shell::read_path_argument(request, "path");
  if (!path) return responder.reject(path.error());
  std::string path_text = path->string();
  print_line("Scanning book at path: " + debug_quoted(path_text));

  struct stat info {};
  const bool nul_in_path = has_nul_byte(path_text);
  if (nul_in_path || ::stat(path_text.c_str(), &info) != 0) {
    std::string text = nul_in_path ? std::string(kNulInPathText) : os_error_text(errno);
    print_line("Failed to get metadata: " + text);
    return responder.reject(text);
  }
  // Only regular files are books: a folder, FIFO or device would be unreadable later.
  if (!S_ISREG(info.st_mode)) {
    std::string text = not_regular_file_text(info.st_mode);
    print_line("Not a book file: " + text);
    return responder.reject(text);
  }
  // A file the reads would refuse is refused here, with the same reason, before it is stored.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxContentBytes) {
    std::string text = too_large_text(static_cast<std::uint64_t>(info.st_size), kMaxContentBytes);
    print_line("Not a book file: " + text);
    return responder.reject(text);
  }
  print_line("Metadata retrieved. Size: " + std::to_string(info.st_size));

  model::Book book;
  book.added_at = now_seconds();
  book.title = final_component(path_text);
  if (book.title.empty()) {
    std::string text = "The path has no file name: " + path_text;
    print_line("Not a book file: " + text);
    return responder.reject(text);
  }
  book.format = extension_of(book.title);
  print_line("Parsed filename: " + book.title + ", extension: " + book.format);
  book.id = new_uuid_v4();
  // The file's own path, every link resolved: the reads later open it without following any.
  char* resolved = ::realpath(path_text.c_str(), nullptr);
  book.path = resolved ? std::string(resolved) : std::move(path_text);
  std::free(resolved);
  book.size = static_cast<std::int64_t>(info.st_size);

  print_line("Scan complete. Returning book object.");
  std::string json;
  model::serialize_book(book, json);
  responder.resolve_json_text(std::move(json));
}

void add_book(const shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto book = model::read_book_argument(request);
  if (!book) return responder.reject(book.error());
  auto state = shell::read_state_argument<LibraryDbState>(request, "db");
  if (!state) return responder.reject(state.error());
  print_line("Attempting to add book to DB: " + book->title);

  run_job(
      [pool = (*state)->pool, record = std::move(*book)]() -> Expected<model::Book> {
        auto connection = pool.get();
        if (!connection) return shell::fail(connection.error());
        return model::insert_book(connection->get(), record);
      },
      [responder](Expected<model::Book> stored) {
        if (!stored) {
          print_line("Failed to add book to DB: " + stored.error());
          return responder.reject(stored.error());
        }
        print_line("Book successfully added to DB.");
        std::string json;
        model::serialize_book(*stored, json);
        responder.resolve_json_text(std::move(json));
      });
}

void get_library(const shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<LibraryDbState>(request, "db");
  if (!state) return responder.reject(state.error());
  print_line("Fetching library...");

  struct Listing {
    std::size_t count = 0;
    std::string json;
  };
  // The last listing's size: the next one is sized once, a little larger, instead of doubling
  // its way up through ever larger copies.
  static std::atomic<std::size_t> last_size{0};
  run_job(
      [pool = (*state)->pool]() -> Expected<Listing> {
        auto connection = pool.get();
        if (!connection) return shell::fail(connection.error());
        auto cursor = model::load_books(connection->get());
        if (!cursor) return shell::fail(cursor.error());
        Listing result;
        std::size_t expected = last_size.load(std::memory_order_relaxed);
        result.json.reserve(expected + expected / 8 + 64);
        result.json.push_back('[');
        for (;;) {
          auto row = model::book_from_row(*cursor);
          if (!row) return shell::fail(row.error());
          if (!*row) break;
          if (result.count++) result.json.push_back(',');
          model::serialize_book(**row, result.json);
        }
        result.json.push_back(']');
        last_size.store(result.json.size(), std::memory_order_relaxed);
        return result;
      },
      [responder](Expected<Listing> listing) {
        if (!listing) return responder.reject(listing.error());
        print_line("Found " + std::to_string(listing->count) + " books");
        responder.resolve_json_text(std::move(listing->json));
      });
}

void delete_book(const shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto id = shell::read_text_argument(request, "id");
  if (!id) return responder.reject(id.error());
  auto state = shell::read_state_argument<LibraryDbState>(request, "db");
  if (!state) return responder.reject(state.error());
  print_line("Deleting book with ID: " + *id);

  run_job(
      [pool = (*state)->pool, id = *id]() -> Expected<int> {
        auto connection = pool.get();
        if (!connection) return shell::fail(connection.error());
        return model::execute_delete_book(connection->get(), id);
      },
      [responder](const Expected<int>& deleted) {
        if (!deleted) return responder.reject(deleted.error());
        print_line("Book deleted.");
        responder.resolve(nullptr);
      });
}

namespace {

std::string not_a_book_text(const std::string& path) {
  return "Not a book of the library: " + path;
}

// Runs read(path) on a blocking thread once the database has confirmed that path is a stored
// book's; answers with done(result) there. The reads serve only the library's books.
template <class Read, class Done>
void read_library_file(const shell::InvokeRequest& request, Read read, Done done) {
  const auto& responder = request.responder;
  auto path = shell::read_text_argument(request, "path");
  if (!path) return responder.reject(path.error());
  auto state = shell::read_state_argument<LibraryDbState>(request, "db");
  if (!state) return responder.reject(state.error());
  print_line("Reading content from: " + *path);

  using Result = std::invoke_result_t<Read&, const std::string&>;
  run_job(
      [pool = (*state)->pool, path = *path, read = std::move(read)]() -> Result {
        if (has_nul_byte(path)) return shell::fail(kNulInPathText);
        {
          auto connection = pool.get();
          if (!connection) return shell::fail(connection.error());
          auto known = model::is_book_path(connection->get(), path);
          if (!known) return shell::fail(known.error());
          if (!*known) return shell::fail(not_a_book_text(path));
        }  // the connection goes back before the file is read
        return read(path);
      },
      [responder, done = std::move(done)](Result bytes) {
        if (!bytes) {
          print_line("Failed to read file: " + bytes.error());
          return responder.reject(bytes.error());
        }
        done(responder, *bytes);
      });
}

}  // namespace

void read_book_content(const shell::InvokeRequest& request) {
  read_library_file(
      request, [](const std::string& path) { return read_regular_file(path); },
      [](const shell::Responder& responder, FileBytes& bytes) {
        print_line("Successfully read " + std::to_string(bytes.size) + " bytes");
        std::string json = base64_json_string(bytes.data(), bytes.size);
        bytes.release();
        responder.resolve_json_text(std::move(json));
      });
}

namespace {

constexpr std::string_view kExpectedByteCount = "a byte count from 0 to 1073741824";
static_assert(kMaxContentBytes == 1073741824, "kExpectedByteCount names the limit");

// The part of the file asked for: the optional `offset` and `length`, whole byte counts of at most
// kMaxContentBytes each (absent: from the start, to the end). Anything else is refused.
Expected<ByteRange> read_range_arguments(const shell::InvokeRequest& request) {
  ByteRange range;
  if (!std::holds_alternative<shell::Json>(request.body)) return range;
  const auto& args = std::get<shell::Json>(request.body);
  auto count = [&](const char* key) {
    return shell::read_optional_argument_with<std::uint64_t>(
        request.command, args, key, [](const shell::Json& value) -> Expected<std::uint64_t> {
          auto reading = shell::read_json_integer(value, 0, static_cast<long long>(kMaxContentBytes),
                                                  kExpectedByteCount);
          if (!reading.ok) return shell::fail(reading.error);
          return static_cast<std::uint64_t>(reading.value);
        });
  };
  auto offset = count("offset");
  if (!offset) return shell::fail(offset.error());
  auto length = count("length");
  if (!length) return shell::fail(length.error());
  if (*offset) range.offset = **offset;
  if (*length) range.length = **length;
  return range;
}

}  // namespace

// The same read as read_book_content, for opening a book: the bytes go to the page as they are,
// in a sealed memory file, never as base64 text. An `offset` and a `length` read only that part
// of the file (a text book's first screen is read ahead of the whole).
void read_book_bytes(const shell::InvokeRequest& request) {
  auto range = read_range_arguments(request);
  if (!range) return request.responder.reject(range.error());
  read_library_file(
      request,
      [range = *range](const std::string& path) {
        return read_regular_file_sealed(path, kMaxContentBytes, range);
      },
      [](const shell::Responder& responder, std::shared_ptr<const shell::SealedBytes>& bytes) {
        print_line("Successfully read " + std::to_string(bytes->length) + " bytes");
        responder.resolve_bytes(std::move(bytes));
      });
}

void update_progress(const shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto id = shell::read_text_argument(request, "id");
  if (!id) return responder.reject(id.error());
  auto current_page = shell::read_int32_argument(request, "currentPage");
  if (!current_page) return responder.reject(current_page.error());
  auto total_pages = shell::read_int32_argument(request, "totalPages");
  if (!total_pages) return responder.reject(total_pages.error());
  auto state = shell::read_state_argument<LibraryDbState>(request, "db");
  if (!state) return responder.reject(state.error());

  run_job(
      [pool = (*state)->pool, id = *id, current = *current_page, total = *total_pages]() -> Expected<int> {
        auto connection = pool.get();
        if (!connection) return shell::fail(connection.error());
        return model::execute_update_progress(connection->get(), id, current, total);
      },
      [responder](const Expected<int>& updated) {
        if (!updated) {
          print_line("Failed to save progress: " + updated.error());
          return responder.reject(updated.error());
        }
        responder.resolve(nullptr);
      });
}

}  // namespace library
