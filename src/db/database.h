#pragma once
// Opening the library database at start-up: the app-data folder, library.db, the pool and the
// pending migrations. Every failure is fatal (a fixed message on standard error, exit 101).
#include <string>

#include "db/pool.h"
#include "shell/invoke.h"

namespace db {

inline constexpr const char* kDatabaseFileName = "library.db";

db::DbPool initialize_database(shell::AppHandle& app);
// The same with other pool settings (tests use a short connection time-out).
db::DbPool initialize_database(shell::AppHandle& app, const PoolSettings& settings);

}  // namespace db

// The setup hook calls it unqualified as well.
using db::initialize_database;
