#pragma once
// The schema migrations compiled into the program and the runner that applies the pending ones,
// keeping its bookkeeping in the table applied_migrations.
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace db {

struct Migration {
  std::string name;  // "2024-11-26-000000_create_books"
  std::string up;
  std::string down;
  bool run_in_transaction;
};

// The embedded migrations, ordered by name (generated at build time from migrations/).
const std::vector<Migration>& builtin_migrations();

// The name up to the first underscore without its hyphens: fourteen digits, date and time.
std::string migration_version(const std::string& name);

// Applies every migration whose version is not recorded, in ascending version order, each in
// its own transaction with its bookkeeping row. Yields the versions applied, or the first error.
Expected<std::vector<std::string>> run_pending_migrations(Connection& connection,
                                                          const std::vector<Migration>& migrations);

}  // namespace db
