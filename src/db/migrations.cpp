#include "db/migrations.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace db {
namespace {

constexpr const char* kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS applied_migrations (\n"
    "    version VARCHAR(50) PRIMARY KEY NOT NULL,\n"
    "    run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
    ");";

// Whether the bookkeeping table exists, and whether the file holds anything else. Reading the
// schema is also what first touches the file, so a file that is no database fails here.
struct SchemaState {
  bool has_bookkeeping = false;
  bool has_other_objects = false;
};

Expected<SchemaState> read_schema_state(Connection& connection) {
  auto stmt = connection.prepare("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
  if (!stmt) return shell::fail(stmt.error());
  SchemaState state;
  for (;;) {
    auto row = stmt->step();
    if (!row) return shell::fail(row.error());
    if (!*row) break;
    if (stmt->column_text(0) == "applied_migrations")
      state.has_bookkeeping = true;
    else
      state.has_other_objects = true;
  }
  return state;
}

Expected<std::set<std::string>> read_applied_versions(Connection& connection) {
  auto stmt = connection.prepare("SELECT version FROM applied_migrations ORDER BY version DESC");
  if (!stmt) return shell::fail(stmt.error());
  std::set<std::string> versions;
  for (;;) {
    auto row = stmt->step();
    if (!row) return shell::fail(row.error());
    if (!*row) break;
    versions.emplace(stmt->column_text(0));
  }
  return versions;
}

struct Column {
  std::string name, type;
  std::int64_t not_null = 0, key = 0;
  bool operator==(const Column&) const = default;
};

// A table or index and the migration that made it.
struct SchemaObject {
  std::string type;
  const Migration* made_by = nullptr;
  std::vector<Column> columns;  // for a table
};

Expected<std::map<std::string, std::string>> list_objects(Connection& connection) {
  auto stmt = connection.prepare(
      "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%'");
  if (!stmt) return shell::fail(stmt.error());
  std::map<std::string, std::string> objects;
  for (;;) {
    auto row = stmt->step();
    if (!row) return shell::fail(row.error());
    if (!*row) break;
    objects.emplace(stmt->column_text(0), stmt->column_text(1));
  }
  return objects;
}

Expected<std::vector<Column>> list_columns(Connection& connection, const std::string& table) {
  auto stmt = connection.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
  if (!stmt) return shell::fail(stmt.error());
  if (auto bound = stmt->bind_text(1, table); !bound) return shell::fail(bound.error());
  std::vector<Column> columns;
  for (;;) {
    auto row = stmt->step();
    if (!row) return shell::fail(row.error());
    if (!*row) break;
    columns.push_back(Column{std::string(stmt->column_text(0)), std::string(stmt->column_text(1)),
                             stmt->column_int64(2), stmt->column_int64(3)});
  }
  return columns;
}

// The tables and indexes that the recorded migrations leave behind, found by running their up
// texts on an empty in-memory database.
Expected<std::map<std::string, SchemaObject>> expected_schema(const std::vector<const Migration*>& recorded) {
  auto scratch = Connection::open(":memory:");
  if (!scratch) return shell::fail(scratch.error());
  std::map<std::string, SchemaObject> schema;
  for (const Migration* migration : recorded) {
    if (auto up = (*scratch)->execute_batch(migration->up); !up)
      return shell::fail("migration " + migration->name + " cannot be replayed: " + up.error());
    auto objects = list_objects(**scratch);
    if (!objects) return shell::fail(objects.error());
    std::erase_if(schema, [&](const auto& entry) { return !objects->count(entry.first); });
    for (const auto& [name, type] : *objects) schema.try_emplace(name, SchemaObject{type, migration, {}});
  }
  for (auto& [name, object] : schema) {
    if (object.type != "table") continue;
    auto columns = list_columns(**scratch, name);
    if (!columns) return shell::fail(columns.error());
    object.columns = std::move(*columns);
  }
  return schema;
}

// Every table and index that a recorded migration made must still be in the file, each table
// with its columns as made; otherwise the file is not the library it claims to be, and every
// later statement on it would fail. Other tables and added columns are allowed.
Expected<void> check_recorded_schema(Connection& connection, const std::vector<Migration>& migrations,
                                     const std::set<std::string>& applied) {
  std::map<std::string, const Migration*> recorded;  // ordered by version
  for (const auto& migration : migrations) {
    auto version = migration_version(migration.name);
    if (applied.count(version)) recorded.emplace(version, &migration);
  }
  if (recorded.empty()) return {};
  std::vector<const Migration*> in_order;
  in_order.reserve(recorded.size());
  for (const auto& entry : recorded) in_order.push_back(entry.second);
  auto schema = expected_schema(in_order);
  if (!schema) return shell::fail(schema.error());
  auto present = list_objects(connection);
  if (!present) return shell::fail(present.error());

  for (const auto& [name, object] : *schema) {
    std::string what = "the " + object.type + " " + name + " made by migration " + object.made_by->name;
    auto found = present->find(name);
    if (found == present->end() || found->second != object.type) return shell::fail(what + " is missing");
    if (object.type != "table") continue;
    auto columns = list_columns(connection, name);
    if (!columns) return shell::fail(columns.error());
    for (const auto& column : object.columns) {
      if (std::find(columns->begin(), columns->end(), column) == columns->end())
        return shell::fail(what + " lacks its column " + column.name + " as made (" + column.type + ")");
    }
  }
  return {};
}

Expected<void> apply(Connection& connection, const Migration& migration, const std::string& version) {
  // The bookkeeping table is created inside the first migration's transaction, so that a
  // migration that fails leaves the file exactly as it was found.
  if (auto created = connection.execute_batch(kCreateBookkeeping); !created) return created;
  if (auto up = connection.execute_batch(migration.up); !up) return up;
  auto insert = connection.prepare("INSERT INTO applied_migrations (version) VALUES (?)");
  if (!insert) return shell::fail(insert.error());
  if (auto bound = insert->bind_text(1, version); !bound) return bound;
  if (auto done = insert->execute(); !done) return shell::fail(done.error());
  return {};
}

// Write-ahead logging, which the file keeps: readers and the writer no longer block each other,
// and a commit appends to the log instead of syncing a rollback journal. Switched on only once
// the file is known to be a sound library; the system's sqlite3 reads such a file as well.
Expected<void> use_write_ahead_log(Connection& connection) {
  auto stmt = connection.prepare("PRAGMA journal_mode=WAL");
  if (!stmt) return shell::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return shell::fail(row.error());
  return {};  // a database that cannot log ahead (one in memory) keeps its own mode
}

}  // namespace

std::string migration_version(const std::string& name) {
  std::string version;
  for (char c : name.substr(0, name.find('_')))
    if (c != '-') version.push_back(c);
  return version;
}

Expected<std::vector<std::string>> run_pending_migrations(Connection& connection,
                                                          const std::vector<Migration>& migrations) {
  auto schema = read_schema_state(connection);
  if (!schema) return shell::fail(schema.error());
  std::set<std::string> applied;
  if (schema->has_bookkeeping) {
    auto versions = read_applied_versions(connection);
    if (!versions) return shell::fail(versions.error());
    applied = std::move(*versions);
    if (auto sound = check_recorded_schema(connection, migrations, applied); !sound)
      return shell::fail(sound.error());
  } else if (schema->has_other_objects) {
    // Tables without our bookkeeping belong to another program: leave that file alone.
    return shell::fail(
        "the database holds tables but no applied_migrations table; it is not a library database");
  }

  std::map<std::string, const Migration*> pending;  // ordered by version
  for (const auto& migration : migrations) {
    auto version = migration_version(migration.name);
    if (!applied.count(version)) pending.emplace(version, &migration);
  }

  std::vector<std::string> run;
  for (const auto& [version, migration] : pending) {
    if (migration->run_in_transaction) {
      // IMMEDIATE: the write lock is taken (or waited for) up front, never by upgrading a read.
      if (auto begun = connection.execute_batch("BEGIN IMMEDIATE"); !begun) return shell::fail(begun.error());
    }
    auto applied_one = apply(connection, *migration, version);
    if (!applied_one) {
      if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
      return shell::fail(applied_one.error());
    }
    if (migration->run_in_transaction) {
      if (auto committed = connection.execute_batch("COMMIT"); !committed) {
        if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
        return shell::fail(committed.error());
      }
    }
    run.push_back(version);
  }
  if (pending.empty() && !schema->has_bookkeeping) {
    if (auto created = connection.execute_batch(kCreateBookkeeping); !created)
      return shell::fail(created.error());
  }
  if (auto logged = use_write_ahead_log(connection); !logged) return shell::fail(logged.error());
  return run;
}

}  // namespace db
