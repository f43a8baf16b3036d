#include "lib/cache_commands.h"

#include <chrono>
#include <functional>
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
Expected<void> replace_in_transaction(db::Connection& connection, const std::function<Expected<int>()>& remove,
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
  if (auto committed = connection.execute_batch("COMMIT"); !committed) return rollback_with(committed.error());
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

// A save in turn: one write transaction that replaces the stored row of the row's key.
template <class Row>
void save_in_turn(shell::SerialQueue& queue, const shell::Responder& responder, db::DbPool pool, Row row,
                  Expected<int> (*remove)(db::Connection&, const Row&), Expected<int> (*insert)(db::Connection&, const Row&)) {
  queue.submit([responder, pool = std::move(pool), row = std::move(row), remove, insert] {
    answer(responder, [&]() -> Expected<shell::Json> {
      auto connection = pool.get();
      if (!connection) return shell::fail(connection.error());
      auto& db = connection->get();
      auto saved = replace_in_transaction(db, [&] { return remove(db, row); }, [&] { return insert(db, row); });
      if (!saved) return shell::fail(saved.error());
      return shell::Json(nullptr);
    }());
  });
}

}  // namespace

void get_archivist_cache(shell::InvokeRequest& request) {
  auto& queue = archivist_queue();
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return reject_in_turn(queue, responder, state.error());
  auto book_id = shell::read_text_argument(request, "bookId");
  if (!book_id) return reject_in_turn(queue, responder, book_id.error());
  queue.submit([responder, pool = (*state)->pool, book_id = std::move(*book_id)] {
    answer(responder, [&]() -> Expected<shell::Json> {
      auto connection = pool.get();
      if (!connection) return shell::fail(connection.error());
      auto row = model::find_archivist_cache(connection->get(), book_id);
      if (!row) return shell::fail(row.error());
      if (!*row) return shell::Json(nullptr);
      return shell::Json(std::move((*row)->archive_json));
    }());
  });
}

void save_archivist_cache(shell::InvokeRequest& request) {
  auto& queue = archivist_queue();
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return reject_in_turn(queue, responder, state.error());
  auto book_id = shell::read_text_argument(request, "bookId");
  if (!book_id) return reject_in_turn(queue, responder, book_id.error());
  auto archive_json = take_text_argument(request, "archiveJson");
  if (!archive_json) return reject_in_turn(queue, responder, archive_json.error());

  model::ArchivistCacheRow row{library::new_uuid_v4(), std::move(*book_id), std::move(*archive_json), now_utc()};
  save_in_turn<model::ArchivistCacheRow>(
      queue, responder, (*state)->pool, std::move(row),
      [](db::Connection& db, const model::ArchivistCacheRow& r) { return model::execute_delete_archivist_cache(db, r.book_id); },
      [](db::Connection& db, const model::ArchivistCacheRow& r) { return model::execute_insert_archivist_cache(db, r); });
}

void get_cartographer_cache(shell::InvokeRequest& request) {
  auto& queue = cartographer_queue();
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return reject_in_turn(queue, responder, state.error());
  auto hash = shell::read_text_argument(request, "hash");
  if (!hash) return reject_in_turn(queue, responder, hash.error());
  queue.submit([responder, pool = (*state)->pool, hash = std::move(*hash)] {
    answer(responder, [&]() -> Expected<shell::Json> {
      auto connection = pool.get();
      if (!connection) return shell::fail(connection.error());
      auto row = model::find_cartographer_cache(connection->get(), hash);
      if (!row) return shell::fail(row.error());
      if (!*row) return shell::Json(nullptr);
      return shell::Json(std::move((*row)->graph_data));
    }());
  });
}

void save_cartographer_cache(shell::InvokeRequest& request) {
  auto& queue = cartographer_queue();
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return reject_in_turn(queue, responder, state.error());
  auto context_hash = shell::read_text_argument(request, "contextHash");
  if (!context_hash) return reject_in_turn(queue, responder, context_hash.error());
  auto graph_data = take_text_argument(request, "graphData");
  if (!graph_data) return reject_in_turn(queue, responder, graph_data.error());

  model::CartographerCacheRow row{library::new_uuid_v4(), std::move(*context_hash), std::move(*graph_data), now_utc()};
  save_in_turn<model::CartographerCacheRow>(
      queue, responder, (*state)->pool, std::move(row),
      [](db::Connection& db, const model::CartographerCacheRow& r) {
        return model::execute_delete_cartographer_cache(db, r.context_hash);
      },
      [](db::Connection& db, const model::CartographerCacheRow& r) { return model::execute_insert_cartographer_cache(db, r); });
}

}  // namespace lib
