#include "db/migrations.h"

#include <algorithm>
#include <map>
#include <set>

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
  } else if (schema->has_other_objects) {
    // Tables without our bookkeeping belong to another program: leave that file alone.
    return shell::fail("the database holds tables but no applied_migrations table; it is not a library database");
  }

  std::map<std::string, const Migration*> pending;  // ordered by version
  for (const auto& migration : migrations) {
    auto version = migration_version(migration.name);
    if (!applied.count(version)) pending.emplace(version, &migration);
  }

  std::vector<std::string> run;
  for (const auto& [version, migration] : pending) {
    if (migration->run_in_transaction) {
      if (auto begun = connection.execute_batch("BEGIN"); !begun) return shell::fail(begun.error());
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
    if (auto created = connection.execute_batch(kCreateBookkeeping); !created) return shell::fail(created.error());
  }
  return run;
}

}  // namespace db
