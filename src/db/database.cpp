/*
 * Opens the library database at start-up and hands back its pool. It resolves the app-data folder
 * and creates any missing parts owner-only. It creates the file with mode 0600 when lstat finds
 * nothing there, then checks the file without opening it. It builds the pool, refuses a read-only
 * connection, and runs the pending migrations. Each failing step ends in shell::fatal_exit, so the
 * caller only ever gets a working pool.
 */
#include "db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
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
    // A path is walked one part at a time. The root of an absolute path (or an empty first part)
    // always exists and is skipped.
    if (partial.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int code = errno;
    struct stat info {};
    // EEXIST is accepted only when stat, following links, shows a folder. An existing folder keeps
    // its mode; it is not narrowed to 0700.
    if (code == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    // Something other than a folder in the way is reported as ENOTDIR, naming the prefix that
    // failed.
    error = shell::os_error_text(code == EEXIST ? ENOTDIR : code) + ": " + partial.string();
    return false;
  }
  return true;
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Why the file at path cannot hold the library, or nothing when it can. It only looks (lstat,
// stat, access): opening a named pipe could block, and a file that fails here is left as found.
// The folder must take new files too, since the engine keeps its log and index beside the file.
std::optional<std::string> unusable_file_reason(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return shell::os_error_text(errno);
  struct stat info = link;
  if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &info) != 0) {
    int code = errno;
    if (code != ENOENT) return "is a symbolic link that cannot be followed: " + shell::os_error_text(code);
    // A link may report size 0; PATH_MAX is then used as the buffer size.
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : PATH_MAX), '\0');
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // readlink adds no terminator and returns -1 on failure, so the string is cut to the length
    // read, or to empty.
    target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return "is a symbolic link to a missing file: " + target;
  }
  if (!S_ISREG(info.st_mode)) return "is " + kind_of(info.st_mode) + ", not a database file";
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
    return "cannot be read and written: " + shell::os_error_text(errno);

  // The folder checked is the one holding the link's target, since that is where the engine
  // writes. When realpath fails, the path is used as given.
  std::filesystem::path resolved = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  std::string folder = resolved.parent_path().string();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "lies in a folder that cannot be written (" + folder + "): " + shell::os_error_text(errno);
  return std::nullopt;
}

}  // namespace

DbPool initialize_database(shell::AppHandle& app) {
  return initialize_database(app, PoolSettings{});
}

DbPool initialize_database(shell::AppHandle& app, const PoolSettings& settings) {
  shell::print_line("Initializing database...");

  std::string folder_text = app.resolve_app_data_folder();
  if (folder_text.empty())
    shell::fatal_exit("failed to get app data dir", "the application-data folder is unknown");
  std::filesystem::path folder(folder_text);

  std::string folder_error;
  if (!create_private_folders(folder, folder_error))
    shell::fatal_exit("failed to create app data dir", folder_error);

  std::filesystem::path file = folder / kDatabaseFileName;
  std::string path = file.string();
  if (!shell::is_valid_utf8(path)) shell::fatal_exit("failed to convert path to string");
  shell::print_line("Database path: " + path);

  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    shell::print_line("Database file does not exist. Creating...");
    // O_EXCL means a file that appears after the lstat makes start-up fail rather than being
    // truncated. A dangling link exists for lstat, so it skips this step and unusable_file_reason
    // reports it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) shell::fatal_exit("failed to create database file", shell::os_error_text(errno));
    ::close(fd);
  }
  if (auto reason = unusable_file_reason(path))
    shell::fatal_exit("unusable database file", path + " " + *reason);

  shell::print_line("Creating connection manager...");
  shell::print_line("Building pool...");
  // build opens the first connection at once, then waits until max_size are open.
  auto pool = DbPool::build(path, settings);
  if (!pool) shell::fatal_exit("Failed to create pool.", pool.error());

  shell::print_line("Getting connection from pool...");
  auto connection = pool->get();
  if (!connection) shell::fatal_exit("Failed to get connection from pool", connection.error());
  // The engine falls back to reading only when the file refuses writes; such a library would
  // fail every change.
  if (sqlite3_db_readonly((*connection)->handle(), "main") == 1)
    shell::fatal_exit("unusable database file", path + " opens only for reading");

  shell::print_line("Running migrations...");
  // This fails on a file holding tables without applied_migrations, or one whose recorded schema
  // is damaged.
  auto applied = run_pending_migrations(connection->get(), builtin_migrations());
  if (!applied) shell::fatal_exit("Failed to run migrations", applied.error());

  shell::print_line("Database initialized successfully.");
  // connection is destroyed on return and goes back to the pool; the returned handle shares that
  // same pool.
  return *pool;
}

}  // namespace db
