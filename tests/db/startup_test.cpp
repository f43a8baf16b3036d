// Start-up: folder and file creation, progress lines, a second start, and fatal failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "db/database.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Three connections and a 300 ms time-out, so that a start which fails while waiting does so
// quickly.
db::PoolSettings short_timeout() {
  auto settings = fast_settings(3);
  settings.connection_timeout = std::chrono::milliseconds(300);
  return settings;
}

TEST(Startup, FirstAndSecondStart) {
  TempFolder root;
  std::string folder = (root.path() / "data" / "com.vantrel.archive").string();
  FakeApp app(folder);
  std::string path = folder + "/library.db";

  // Start-up prints its progress to standard output, and the exact sequence of lines is checked
  // below.
  CaptureStdout();
  {
    auto pool = db::initialize_database(app, short_timeout());
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM applied_migrations"), "4");
    EXPECT_EQ(scalar(pool, "PRAGMA foreign_keys"), "1");
    // Write-ahead logging, with commits that survive a crash of the process without a sync each.
    EXPECT_EQ(scalar(pool, "PRAGMA journal_mode"), "wal");
    // synchronous 1 is SQLite's NORMAL level.
    EXPECT_EQ(scalar(pool, "PRAGMA synchronous"), "1");
  }
  EXPECT_EQ(
      GetCapturedStdout(),
      "Initializing database...\nDatabase path: " + path +
          "\nDatabase file does not exist. Creating...\nCreating connection manager...\nBuilding pool...\n"
          "Getting connection from pool...\nRunning migrations...\nDatabase initialized successfully.\n");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The newly created app-data folder must be private to its owner: mode 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  CaptureStdout();
  {
    auto pool = db::initialize_database(app, short_timeout());
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM applied_migrations"), "4");
  }
  // On a second start the file exists, so the "Creating..." line must not appear.
  EXPECT_EQ(GetCapturedStdout().find("does not exist"), std::string::npos);
}

class FatalStartup : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary in the child instead of forking the current
  // process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  TempFolder root;
};

TEST_F(FatalStartup, CorruptDatabaseExits101AndIsLeftAlone) {
  std::string garbage(8192, '\0');
  // 8 KiB of bytes that do not form a database. The engine must reject them, and the run must
  // leave no journal behind.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  std::ofstream(root.file("library.db"), std::ios::binary) << garbage;
  FakeApp app(root.path().string());
  EXPECT_EXIT(db::initialize_database(app, short_timeout()), ::testing::ExitedWithCode(101),
              "Failed to run migrations: file is not a database");
  EXPECT_EQ(file_bytes(root.file("library.db")), garbage);
  EXPECT_FALSE(std::filesystem::exists(root.file("library.db-journal")));
}

TEST_F(FatalStartup, ForeignDatabaseExits101AndIsLeftAlone) {
  {
    auto c = db::Connection::open(root.file("library.db"));
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch("CREATE TABLE books (id TEXT); INSERT INTO books VALUES ('theirs');"));
  }
  std::string before = file_bytes(root.file("library.db"));
  FakeApp app(root.path().string());
  EXPECT_EXIT(db::initialize_database(app, short_timeout()), ::testing::ExitedWithCode(101),
              "Failed to run migrations: ");
  EXPECT_EQ(file_bytes(root.file("library.db")), before);
}

// A library file that cannot serve is reported at once, naming the cause, and is left as found.
enum class Guard { none, immutable_file, immutable_folder, read_only_mount };

// make builds the bad library at the path. guard names the extra protection to apply. expected is
// a regular expression matched against the dying process's output.
struct Unusable {
  std::string name;
  void (*make)(const std::string& path);
  Guard guard;
  std::string expected;  // on standard error
};

// gtest uses this to print a parameter, so failures name the case rather than dumping the function
// pointer.
void PrintTo(const Unusable& c, std::ostream* out) {
  *out << c.name;
}

// A fully migrated library. It throws rather than asserting, because it is used through a plain
// function pointer.
void sound_library(const std::string& path) {
  auto c = db::Connection::open(path);
  if (!c || !db::run_pending_migrations(**c, db::builtin_migrations()))
    throw std::runtime_error("no library");
}

// Migrates first, then damages the library with sql on a second connection, so the runner meets a
// recorded but altered schema.
void library_then(const std::string& path, const char* sql) {
  sound_library(path);
  auto c = db::Connection::open(path);
  if (!c || !(*c)->execute_batch(sql)) throw std::runtime_error(sql);
}

// Whether the files of chattr +i can be set here (ext4 and the like, with the right to do it).
bool set_immutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first, so that only the immutable bit changes. Either ioctl failing
  // (for example, without the right to set it) returns false.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// In a mount namespace of this process's own, folder becomes a read-only file system.
bool mount_read_only(const std::string& folder) {
  // Propagation is made private before the bind mount, so the read-only remount stays in this
  // namespace. A bind mount only becomes read-only through a separate remount.
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// The probe runs in a forked child, so its namespace ends with the child and the test process's
// view of the folder is unchanged.
bool can_mount_read_only(const std::string& folder) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(mount_read_only(folder) ? 0 : 1);
  int status = 1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every entry of the folder with its kind and content; the engine's own side files, which a
// reader of a write-ahead-log library makes, left out.
std::string describe(const std::filesystem::path& folder) {
  std::string out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The -wal and -shm side files are left out, because merely opening a write-ahead-log library
    // may create them.
    if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // Name, full mode, link target and content are recorded, so any change of type, permission,
    // target or bytes shows in the comparison.
    out += name + " mode " + std::to_string(info.st_mode) + ": ";
    if (S_ISLNK(info.st_mode)) out += std::filesystem::read_symlink(entry.path()).string();
    if (S_ISREG(info.st_mode)) out += file_bytes(entry.path().string());
    out += "\n";
  }
  return out;
}

class UnusableLibrary : public FatalStartup, public ::testing::WithParamInterface<Unusable> {
 protected:
  // The immutable flags are cleared so that the temporary folder can be removed. Failures are
  // ignored, since most cases never set them.
  void TearDown() override {
    set_immutable(root.file("library.db"), false);
    set_immutable(root.path().string(), false);
  }
};

TEST_P(UnusableLibrary, IsReportedAtOnceAndLeftAsFound) {
  const Unusable& c = GetParam();
  std::string path = root.file("library.db");
  c.make(path);
  // A case whose protection cannot be set in this environment is skipped rather than passed.
  if (c.guard == Guard::immutable_file && !set_immutable(path, true))
    GTEST_SKIP() << "no immutable files here";
  if (c.guard == Guard::immutable_folder && !set_immutable(root.path().string(), true))
    GTEST_SKIP() << "no immutable folders here";
  if (c.guard == Guard::read_only_mount && !can_mount_read_only(root.path().string()))
    GTEST_SKIP() << "no read-only mounts here";
  std::string before = describe(root.path());

  FakeApp app(root.path().string());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        if (c.guard == Guard::read_only_mount && !mount_read_only(root.path().string())) std::_Exit(2);
        db::initialize_database(app, db::PoolSettings{});  // the program's own 30 s time-out
      },
      ::testing::ExitedWithCode(101), c.expected);
  // The default 30 s pool time-out is in force, so a run under 10 s shows the cause was found
  // before waiting on the pool.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "it waited for the pool";
  EXPECT_EQ(describe(root.path()), before);
}

// Each case expects a message naming the exact cause. The ColumnDropped case also expects the
// column's declared type, VARCHAR.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableLibrary,
    ::testing::Values(
        Unusable{"Folder", [](const std::string& p) { std::filesystem::create_directory(p); }, Guard::none,
                 "unusable database file: .*/library\\.db is a folder, not a database file"},
        Unusable{"DanglingLink", [](const std::string& p) { std::filesystem::create_symlink("gone.db", p); },
                 Guard::none,
                 "unusable database file: .*/library\\.db is a symbolic link to a missing file: gone\\.db"},
        Unusable{"NamedPipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                 Guard::none, "unusable database file: .*/library\\.db is a named pipe, not a database file"},
        Unusable{
            "BooksTableDropped", [](const std::string& p) { library_then(p, "DROP TABLE books"); },
            Guard::none,
            "Failed to run migrations: the table books made by migration 2024-11-26-000000_create_books is "
            "missing"},
        Unusable{"IndexDropped",
                 [](const std::string& p) { library_then(p, "DROP INDEX idx_archivist_cache_book_id"); },
                 Guard::none,
                 "Failed to run migrations: the index idx_archivist_cache_book_id made by migration "
                 "2025-12-06-160000_create_archivist_cache is missing"},
        Unusable{"ColumnDropped",
                 [](const std::string& p) { library_then(p, "ALTER TABLE books DROP COLUMN cover"); },
                 Guard::none,
                 "Failed to run migrations: the table books made by migration 2024-11-26-000000_create_books "
                 "lacks "
                 "its column cover as made \\(VARCHAR\\)"},
        Unusable{
            "ImmutableFile", sound_library, Guard::immutable_file,
            "unusable database file: .*/library\\.db cannot be read and written: Operation not permitted "
            "\\(os error 1\\)"},
        Unusable{"ImmutableFolder", sound_library, Guard::immutable_folder,
                 "unusable database file: .*/library\\.db lies in a folder that cannot be written \\(.*\\): "
                 "Operation not permitted \\(os error 1\\)"},
        Unusable{"ReadOnlyFileSystem", sound_library, Guard::read_only_mount,
                 "unusable database file: .*/library\\.db cannot be read and written: Read-only file system "
                 "\\(os error 30\\)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FatalStartup, UncreatableFolderAndUnknownFolder) {
  std::ofstream(root.file("blocker")) << "x";
  // A regular file standing where a folder of the path should be makes creating the app-data
  // folder fail.
  FakeApp blocked((root.path() / "blocker" / "app").string());
  EXPECT_EXIT(db::initialize_database(blocked, short_timeout()), ::testing::ExitedWithCode(101),
              "failed to create app data dir: ");
  FakeApp unknown("");
  EXPECT_EXIT(db::initialize_database(unknown, short_timeout()), ::testing::ExitedWithCode(101),
              "failed to get app data dir");
}

}  // namespace
