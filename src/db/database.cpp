#include "db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "db/migrations.h"
#include "shell/fatal.h"
#include "shell/text.h"

namespace db {
namespace {

// Creates the folder and every missing parent, each owner-only: it will hold the session.
bool create_private_folders(const std::filesystem::path& folder, std::string& error) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int code = errno;
    struct stat info {};
    if (code == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    error = shell::os_error_text(code == EEXIST ? ENOTDIR : code) + ": " + partial.string();
    return false;
  }
  return true;
}

}  // namespace

DbPool initialize_database(shell::AppHandle& app) { return initialize_database(app, PoolSettings{}); }

DbPool initialize_database(shell::AppHandle& app, const PoolSettings& settings) {
  shell::print_line("Initializing database...");

  std::string folder_text = app.resolve_app_data_folder();
  if (folder_text.empty()) shell::fatal_exit("failed to get app data dir", "the application-data folder is unknown");
  std::filesystem::path folder(folder_text);

  std::string folder_error;
  if (!create_private_folders(folder, folder_error)) shell::fatal_exit("failed to create app data dir", folder_error);

  std::filesystem::path file = folder / kDatabaseFileName;
  std::string path = file.string();
  if (!shell::is_valid_utf8(path)) shell::fatal_exit("failed to convert path to string");
  shell::print_line("Database path: " + path);

  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    shell::print_line("Database file does not exist. Creating...");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) shell::fatal_exit("failed to create database file", shell::os_error_text(errno));
    ::close(fd);
  }

  shell::print_line("Creating connection manager...");
  shell::print_line("Building pool...");
  auto pool = DbPool::build(path, settings);
  if (!pool) shell::fatal_exit("Failed to create pool.", pool.error());

  shell::print_line("Getting connection from pool...");
  auto connection = pool->get();
  if (!connection) shell::fatal_exit("Failed to get connection from pool", connection.error());

  shell::print_line("Running migrations...");
  auto applied = run_pending_migrations(connection->get(), builtin_migrations());
  if (!applied) shell::fatal_exit("Failed to run migrations", applied.error());

  shell::print_line("Database initialized successfully.");
  return *pool;
}

}  // namespace db
