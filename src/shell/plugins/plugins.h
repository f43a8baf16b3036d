#pragma once
// The four plugins the program registers, in the order it registers them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell::plugins {

// Hands http, https, mailto and tel links to the desktop's default handler (never via a shell).
std::unique_ptr<Plugin> make_opener();
// The native file-open dialog, message boxes and confirmations; routes `alert` and `confirm`.
std::unique_ptr<Plugin> make_dialog();
// Registered with an empty scope: every path is outside it.
std::unique_ptr<Plugin> make_file_system();
// Keeps a link of a declared scheme that started the program, and emits "deep-link://new-url".
std::unique_ptr<Plugin> make_deep_link();

// A single argument that parses as a URL of one of the schemes becomes the current link.
std::optional<std::string> deep_link_from_arguments(const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& schemes);
// GTK file-chooser patterns match case-sensitively; this makes "pdf" match any letter case.
std::string case_insensitive_pattern(const std::string& extension);

}  // namespace shell::plugins
