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

namespace db {
namespace {

void progress(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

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
    error = os_error_text(code == EEXIST ? ENOTDIR : code) + ": " + partial.string();
    return false;
  }
  return true;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0, n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

DbPool initialize_database(shell::AppHandle& app) { return initialize_database(app, PoolSettings{}); }

DbPool initialize_database(shell::AppHandle& app, const PoolSettings& settings) {
  progress("Initializing database...");

  std::string folder_text = app.resolve_app_data_folder();
  if (folder_text.empty()) shell::fatal_exit("failed to get app data dir", "the application-data folder is unknown");
  std::filesystem::path folder(folder_text);

  std::string folder_error;
  if (!create_private_folders(folder, folder_error)) shell::fatal_exit("failed to create app data dir", folder_error);

  std::filesystem::path file = folder / kDatabaseFileName;
  std::string path = file.string();
  if (!valid_utf8(path)) shell::fatal_exit("failed to convert path to string");
  progress("Database path: " + path);

  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    progress("Database file does not exist. Creating...");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) shell::fatal_exit("failed to create database file", os_error_text(errno));
    ::close(fd);
  }

  progress("Creating connection manager...");
  progress("Building pool...");
  auto pool = DbPool::build(path, settings);
  if (!pool) shell::fatal_exit("Failed to create pool.", pool.error());

  progress("Getting connection from pool...");
  auto connection = pool->get();
  if (!connection) shell::fatal_exit("Failed to get connection from pool", connection.error());

  progress("Running migrations...");
  auto applied = run_pending_migrations(connection->get(), builtin_migrations());
  if (!applied) shell::fatal_exit("Failed to run migrations", applied.error());

  progress("Database initialized successfully.");
  return *pool;
}

}  // namespace db
