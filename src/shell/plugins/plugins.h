#pragma once
// The four plugins the program registers, in the order it registers them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace shell::plugins {

// Hands a link on; answers the failure's text, or nothing once the link is handed on.
using UrlLauncher = std::function<std::optional<std::string>(const std::string& url)>;
// Hands http, https, mailto and tel links to the desktop's default handler (never via a shell),
// or to `launch` where one is given (the tests record the links).
std::unique_ptr<Plugin> make_opener(UrlLauncher launch = {});
// A file dialog's settings, read from the `options` argument of `open` and `save`.
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogRequest {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::string default_path;
  std::vector<FileDialogFilter> filters;
};
// A message box (`message`) or a question (`ask`: yes/no, `confirm`: ok/cancel).
struct MessageDialogRequest {
  std::string command;
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning" or "error"
};
shell::Expected<FileDialogRequest> read_file_dialog_request(const std::string& command, const Json& args);
shell::Expected<MessageDialogRequest> read_message_dialog_request(const std::string& command,
                                                                  const Json& args);

// Shows the dialogs; each answers its responder once the person has chosen: a file dialog with the
// chosen path (a list when `multiple`) or null, `message` with null, the questions with a boolean.
// `parent` is the calling window's GtkWindow, or null.
struct DialogPresenter {
  std::function<void(const FileDialogRequest&, void* parent, Responder)> file;
  std::function<void(const MessageDialogRequest&, void* parent, Responder)> message;
};

// The native file-open dialog, message boxes and confirmations; routes `alert` and `confirm`.
std::unique_ptr<Plugin> make_dialog();
// The same over other presenters (tests show no window).
std::unique_ptr<Plugin> make_dialog(DialogPresenter presenter);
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
