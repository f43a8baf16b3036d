#include "lib/cache_commands.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/states.h"
#include "library/support.h"
#include "model/cache_statements.h"
#include "shell/args.h"
#include "shell/runtime.h"

namespace lib {
namespace {

using shell::Expected;

model::CacheTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Runs the delete and the insert of a save as one write transaction, so that a failed insert
// leaves the previous row in place. The save waits for the pool's write turn like every other
// write, then BEGIN IMMEDIATE takes the write lock up front instead of failing half-way.
Expected<void> replace_in_transaction(db::Connection& connection,
                                      const std::function<Expected<int>()>& remove,
                                      const std::function<Expected<int>()>& insert) {
  auto turn = connection.write_turn();  // held until the transaction has ended
  if (!turn) return shell::fail(turn.error());
  if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun) return begun;
  auto rollback_with = [&](const std::string& error) -> Expected<void> {
    if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
    return shell::fail(error);
  };
  if (auto removed = remove(); !removed) return rollback_with(removed.error());
  if (auto inserted = insert(); !inserted) return rollback_with(inserted.error());
  if (auto committed = connection.execute_batch("COMMIT"); !committed)
    return rollback_with(committed.error());
  return {};
}

// The shell's text reader, except that the text is moved out of the call's body instead of
// copied: a companion's cache may be megabytes, and this runs on the window's thread.
Expected<std::string> take_text_argument(shell::InvokeRequest& request, std::string_view key) {
  auto found = shell::find_argument(request, key);
  if (!found || !(*found)->is_string()) return shell::read_text_argument(request, key);  // its rejection
  // The call is ours (the dispatcher handed it over) and is not read again after this.
  return std::move(const_cast<shell::Json*>(*found)->get_ref<std::string&>());
}

// One queue per kind of cache: its calls are answered in the order they were made, and a load
// that follows a save runs after it.
shell::SerialQueue& archivist_queue() {
  static shell::SerialQueue& queue = shell::Runtime::instance().new_serial_queue();
  return queue;
}

shell::SerialQueue& cartographer_queue() {
  static shell::SerialQueue& queue = shell::Runtime::instance().new_serial_queue();
  return queue;
}

// Answers with the stored text (null when there is none) or the failure; the connection that
// produced it is back in the pool by then.
void answer(const shell::Responder& responder, const Expected<shell::Json>& result) {
  if (!result) return responder.reject(result.error());
  responder.resolve(*result);
}

// An argument failure is answered in turn too, after the calls before it.
void reject_in_turn(shell::SerialQueue& queue, const shell::Responder& responder, std::string text) {
  queue.submit([responder, text = std::move(text)] { responder.reject(text); });
}

// What sets one kind of cache apart: its queue, the names of its arguments, and its row's
// statements and fields. The commands below are the same for every kind.
template <class Row>
struct CacheKind {
  shell::SerialQueue& (*queue)();
  const char* load_key;    // the key's argument name when loading
  const char* save_key;    // ... and when saving
  const char* save_value;  // the stored text's argument name
  const char* saved_what;  // what a save stores, for the failure line
  std::string Row::*key;
  std::string Row::*value;
  Expected<std::optional<Row>> (*find)(db::Connection&, std::string_view);
  Expected<int> (*remove)(db::Connection&, std::string_view);
  Expected<int> (*insert)(db::Connection&, const Row&);
};

const CacheKind<model::ArchivistCacheRow> kArchivist{archivist_queue,
                                                     "bookId",
                                                     "bookId",
                                                     "archiveJson",
                                                     "the story bible",
                                                     &model::ArchivistCacheRow::book_id,
                                                     &model::ArchivistCacheRow::archive_json,
                                                     model::find_archivist_cache,
                                                     model::execute_delete_archivist_cache,
                                                     model::execute_insert_archivist_cache};

const CacheKind<model::CartographerCacheRow> kCartographer{cartographer_queue,
                                                           "hash",
                                                           "contextHash",
                                                           "graphData",
                                                           "the map",
                                                           &model::CartographerCacheRow::context_hash,
                                                           &model::CartographerCacheRow::graph_data,
                                                           model::find_cartographer_cache,
                                                           model::execute_delete_cartographer_cache,
                                                           model::execute_insert_cartographer_cache};

// Answers with the stored text of the key, or null when there is none.
template <class Row>
void load_cache(const CacheKind<Row>& kind, shell::InvokeRequest& request) {
  auto& queue = kind.queue();
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return reject_in_turn(queue, responder, state.error());
  auto key = shell::read_text_argument(request, kind.load_key);
  if (!key) return reject_in_turn(queue, responder, key.error());
  queue.submit([responder, pool = (*state)->pool, key = std::move(*key), &kind] {
    answer(responder, [&]() -> Expected<shell::Json> {
      auto connection = pool.get();
      if (!connection) return shell::fail(connection.error());
      auto row = kind.find(connection->get(), key);
      if (!row) return shell::fail(row.error());
      if (!*row) return shell::Json(nullptr);
      return shell::Json(std::move((**row).*kind.value));
    }());
  });
}

// Replaces the stored row of the key in one write transaction, in turn.
template <class Row>
void save_cache(const CacheKind<Row>& kind, shell::InvokeRequest& request) {
  auto& queue = kind.queue();
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return reject_in_turn(queue, responder, state.error());
  auto key = shell::read_text_argument(request, kind.save_key);
  if (!key) return reject_in_turn(queue, responder, key.error());
  auto value = take_text_argument(request, kind.save_value);
  if (!value) return reject_in_turn(queue, responder, value.error());

  Row row{library::new_uuid_v4(), std::move(*key), std::move(*value), now_utc()};
  queue.submit([responder, pool = (*state)->pool, row = std::move(row), &kind] {
    answer(responder, [&]() -> Expected<shell::Json> {
      auto connection = pool.get();
      if (!connection) {
        shell::print_line(std::string("Failed to save ") + kind.saved_what + ": " + connection.error());
        return shell::fail(connection.error());
      }
      auto& db = connection->get();
      auto saved = replace_in_transaction(
          db, [&] { return kind.remove(db, row.*kind.key); }, [&] { return kind.insert(db, row); });
      if (!saved) {
        shell::print_line(std::string("Failed to save ") + kind.saved_what + ": " + saved.error());
        return shell::fail(saved.error());
      }
      return shell::Json(nullptr);
    }());
  });
}

}  // namespace

void get_archivist_cache(shell::InvokeRequest& request) {
  load_cache(kArchivist, request);
}
void save_archivist_cache(shell::InvokeRequest& request) {
  save_cache(kArchivist, request);
}
void get_cartographer_cache(shell::InvokeRequest& request) {
  load_cache(kCartographer, request);
}
void save_cartographer_cache(shell::InvokeRequest& request) {
  save_cache(kCartographer, request);
}

}  // namespace lib
