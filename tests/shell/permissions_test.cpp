/*
 * Tests the page permission table built by lib::build_page_permissions, the access check that uses
 * it to decide a command from a given call origin, the wildcard matcher, and the address the page
 * is reloaded at after its web process ended. The table is built once and shared by every test
 * through permissions().
 */
#include <gtest/gtest.h>

#include "lib/page_permissions.h"
#include "shell/origin.h"
#include "shell/permissions.h"

namespace {

// Origin of a call from the app's own page in the main window. The cases below flip one part of it
// at a time, either the label or the flag with the address, to show which part decides.
const shell::CallOrigin kMainLocal{"main", "main", true, "app://lectern/index.html"};

const shell::PagePermissions& permissions() {
  // A function-local static is initialised once, even across threads, so every test reads the same
  // table and it is built a single time.
  static shell::PagePermissions table = lib::build_page_permissions();
  return table;
}

TEST(PagePermissions, TableHoldsTheResolvedCapability) {
  // The resolved capability and the window's set_theme, which keeps the page's theme for the
  // window's first frames.
  EXPECT_EQ(permissions().allow_table.size(), 112u);
  // Only allow entries and global scopes are used; nothing is denied explicitly and no command
  // carries its own scope.
  EXPECT_TRUE(permissions().deny_table.empty());
  EXPECT_TRUE(permissions().command_scopes.empty());
  // ASSERT rather than EXPECT because the at() calls below would throw if either scope were
  // missing.
  ASSERT_EQ(permissions().global_scopes.size(), 2u);
  EXPECT_TRUE(permissions().global_scopes.at("fs").allow_values.empty());
  EXPECT_EQ(permissions().global_scopes.at("opener").allow_values.size(), 4u);
}

TEST(AccessCheck, DecidesByTableWindowAndOrigin) {
  struct Case {
    const char* name;
    shell::CallOrigin origin;
    bool allowed;
  };
  const shell::CallOrigin other_window{"second", "second", true, "app://lectern/"};
  const shell::CallOrigin remote{"main", "main", false, "https://example.org/"};
  // set_title is missing from the table while set_theme is present, and an allowed command is
  // still refused from another window label or from the remote origin.
  const Case cases[] = {
      {"plugin:window|minimize", kMainLocal, true},
      {"plugin:window|maximize", kMainLocal, true},
      {"plugin:window|toggle_maximize", kMainLocal, true},
      {"plugin:window|internal_toggle_maximize", kMainLocal, true},
      {"plugin:window|set_title", kMainLocal, false},
      {"plugin:window|set_theme", kMainLocal, true},
      {"plugin:window|set_theme", remote, false},
      {"plugin:dialog|message", kMainLocal, true},
      {"plugin:fs|scope-app-index", kMainLocal, true},
      {"plugin:fs|write_file", kMainLocal, false},
      {"plugin:window|minimize", other_window, false},
      {"plugin:window|minimize", remote, false},
      {"get_library", remote, true},  // own commands are not checked
      {"greet", kMainLocal, true},
  };
  for (const auto& c : cases) {
    auto decision = shell::check_access(permissions(), c.name, c.origin);
    EXPECT_EQ(decision.allowed, c.allowed) << c.name << " from " << c.origin.window_label;
    // Every refusal carries the same text built from the command name, so the page can't tell a
    // missing entry from a wrong origin.
    if (!c.allowed) {
      EXPECT_EQ(decision.rejection, std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

// The whole text must match, so "main" fails on "main2". A star may match an empty run ("mailto:")
// or one holding slashes and a query, and a trailing literal ("c") must still be present.
TEST(Wildcard, StarMatchesAnyRunIncludingSlashes) {
  EXPECT_TRUE(shell::wildcard_match("https://*", "https://example.org/a/b?c"));
  EXPECT_TRUE(shell::wildcard_match("mailto:*", "mailto:"));
  EXPECT_FALSE(shell::wildcard_match("https://*", "ftp://example.org"));
  EXPECT_FALSE(shell::wildcard_match("main", "main2"));
  EXPECT_TRUE(shell::wildcard_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(shell::wildcard_match("a*b*c", "aXXbYY"));
}

}  // namespace

namespace {

// After the web process ended, the page is loaded again at its own address with the reason, never
// at another origin's, and what the address carried before (a query, a fragment) is dropped.
TEST(PageEndedAddress, KeepsToTheOwnOriginAndCarriesTheReason) {
  struct Case {
    const char* uri;
    const char* expected;
  };
  // The slash after the host is added when missing, and an old query and fragment are replaced. A
  // host that only begins with "lectern", another scheme, or a null address all give an empty
  // result.
  for (const auto& c : std::vector<Case>{
           {"app://lectern/", "app://lectern/?page-ended=crashed"},
           {"app://lectern", "app://lectern/?page-ended=crashed"},
           {"app://lectern/index.html?page-ended=memory#top", "app://lectern/index.html?page-ended=crashed"},
           {"app://lectern.evil/", ""},
           {"https://example.org/", ""},
           {nullptr, ""}}) {
    // A null pointer is printed as "null", because streaming a null const char* is undefined.
    EXPECT_EQ(shell::page_ended_uri(c.uri, "crashed"), c.expected) << (c.uri ? c.uri : "null");
  }
}

}  // namespace
