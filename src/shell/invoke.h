#pragma once
// One call from the page, as the invoke handler and the plugins receive it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/json.h"
#include "shell/permissions.h"
#include "shell/state.h"

namespace shell {

// Raw bytes stand in for a JSON body when the page sent an ArrayBuffer or typed array.
using RawBytes = std::vector<std::uint8_t>;
using InvokeBody = std::variant<Json, RawBytes>;

// Bytes in a sealed memory file (nobody can change them any more), owned here: the descriptor
// is closed with the last reference.
struct SealedBytes {
  SealedBytes(int descriptor, std::uint64_t size) : fd(descriptor), length(size) {}
  SealedBytes(const SealedBytes&) = delete;
  SealedBytes& operator=(const SealedBytes&) = delete;
  ~SealedBytes();
  int fd;
  std::uint64_t length;
};

// What the responder hands on: resolved with JSON text or with bytes, or rejected with one string.
struct Reply {
  bool ok;
  std::string json;  // the resolved value, or the rejection text as a JSON string
  std::shared_ptr<const SealedBytes> bytes = {};  // set: the page receives these bytes, json is unused
};
using ReplySink = std::function<void(Reply)>;

// Answers a page call exactly once, from any thread. Copies share one answer; a responder that is
// dropped unanswered rejects the call so that the page never waits forever.
class Responder {
 public:
  Responder() = default;
  explicit Responder(ReplySink sink);

  void resolve(const Json& value) const;
  void resolve_json_text(std::string json_text) const;                 // already-serialised JSON
  void resolve_bytes(std::shared_ptr<const SealedBytes> bytes) const;  // the page gets a Uint8Array
  void reject(const std::string& text) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The application as commands see it: managed state, paths, identity.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual StateRegistry& state() = 0;
  // The user's data folder joined with the application identifier; creates nothing.
  virtual std::string resolve_app_data_folder() const = 0;
};

struct InvokeRequest {
  std::string command;
  InvokeBody body = Json::object();
  AppHandle* app = nullptr;
  std::string window_label = "main";
  Responder responder;
  std::vector<CommandGrant> acl;
};

}  // namespace shell
