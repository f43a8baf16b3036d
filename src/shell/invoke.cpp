/*
 * Every copy of a Responder shares one Shared record. Its atomic flag lets only the first resolve
 * or reject reach the sink, and its destructor rejects the call when the last copy is dropped
 * unanswered. SealedBytes closes its descriptor when destroyed.
 */
#include "shell/invoke.h"

#include <unistd.h>

#include <mutex>

namespace shell {

SealedBytes::~SealedBytes() {
  if (fd >= 0) ::close(fd);
}

struct Responder::Shared {
  ReplySink sink;
  std::atomic<bool> answered{false};

  void deliver(Reply reply) {
    // exchange sets the flag and returns the old value in one atomic step, so when two threads
    // answer at once exactly one delivers.
    if (answered.exchange(true)) return;
    if (sink) sink(std::move(reply));
  }
  ~Shared() {
    if (!answered.load() && sink) sink(Reply{false, Json("the command ended without an answer").dump()});
  }
};

Responder::Responder(ReplySink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::resolve(const Json& value) const {
  if (shared_) shared_->deliver(Reply{true, value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}

void Responder::resolve_json_text(std::string json_text) const {
  if (shared_) shared_->deliver(Reply{true, std::move(json_text)});
}

void Responder::resolve_bytes(std::shared_ptr<const SealedBytes> bytes) const {
  if (shared_) shared_->deliver(Reply{true, std::string(), std::move(bytes)});
}

void Responder::reject(const std::string& text) const {
  if (shared_)
    shared_->deliver(Reply{false, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)});
}

bool Responder::answered() const {
  return shared_ && shared_->answered.load();
}

}  // namespace shell
