#include "lib/cache_commands.h"

#include <chrono>
#include <functional>

#include "db/states.h"
#include "library/support.h"
#include "model/cache_statements.h"
#include "shell/args.h"

namespace lib {
namespace {

using shell::Expected;

model::CacheTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Runs the delete and the insert of a save as one write transaction, so that a failed insert
// leaves the previous row in place. BEGIN IMMEDIATE takes the write lock up front (waiting for
// it through the connection's busy time-out) instead of failing half-way.
Expected<void> replace_in_transaction(db::Connection& connection, const std::function<Expected<int>()>& remove,
                                      const std::function<Expected<int>()>& insert) {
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

}  // namespace

void get_archivist_cache(shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return responder.reject(state.error());
  auto book_id = shell::read_text_argument(request, "bookId");
  if (!book_id) return responder.reject(book_id.error());
  auto connection = (*state)->pool.get();
  if (!connection) return responder.reject(connection.error());
  auto row = model::find_archivist_cache(connection->get(), *book_id);
  if (!row) return responder.reject(row.error());
  if (!*row) return responder.resolve(nullptr);
  responder.resolve(shell::Json((*row)->archive_json));
}

void save_archivist_cache(shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return responder.reject(state.error());
  auto book_id = shell::read_text_argument(request, "bookId");
  if (!book_id) return responder.reject(book_id.error());
  auto archive_json = shell::read_text_argument(request, "archiveJson");
  if (!archive_json) return responder.reject(archive_json.error());
  auto connection = (*state)->pool.get();
  if (!connection) return responder.reject(connection.error());

  model::ArchivistCacheRow row{library::new_uuid_v4(), std::move(*book_id), std::move(*archive_json), now_utc()};
  auto& db = connection->get();
  auto saved = replace_in_transaction(
      db, [&] { return model::execute_delete_archivist_cache(db, row.book_id); },
      [&] { return model::execute_insert_archivist_cache(db, row); });
  if (!saved) return responder.reject(saved.error());
  responder.resolve(nullptr);
}

void get_cartographer_cache(shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return responder.reject(state.error());
  auto hash = shell::read_text_argument(request, "hash");
  if (!hash) return responder.reject(hash.error());
  auto connection = (*state)->pool.get();
  if (!connection) return responder.reject(connection.error());
  auto row = model::find_cartographer_cache(connection->get(), *hash);
  if (!row) return responder.reject(row.error());
  if (!*row) return responder.resolve(nullptr);
  responder.resolve(shell::Json((*row)->graph_data));
}

void save_cartographer_cache(shell::InvokeRequest& request) {
  const auto& responder = request.responder;
  auto state = shell::read_state_argument<CachePoolState>(request, "pool");
  if (!state) return responder.reject(state.error());
  auto context_hash = shell::read_text_argument(request, "contextHash");
  if (!context_hash) return responder.reject(context_hash.error());
  auto graph_data = shell::read_text_argument(request, "graphData");
  if (!graph_data) return responder.reject(graph_data.error());
  auto connection = (*state)->pool.get();
  if (!connection) return responder.reject(connection.error());

  model::CartographerCacheRow row{library::new_uuid_v4(), std::move(*context_hash), std::move(*graph_data), now_utc()};
  auto& db = connection->get();
  auto saved = replace_in_transaction(
      db, [&] { return model::execute_delete_cartographer_cache(db, row.context_hash); },
      [&] { return model::execute_insert_cartographer_cache(db, row); });
  if (!saved) return responder.reject(saved.error());
  responder.resolve(nullptr);
}

}  // namespace lib
