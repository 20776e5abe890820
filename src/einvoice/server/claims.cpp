#include "einvoice/server/claims.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace qorvan::einvoice {
namespace {

struct Held {
  std::mutex mu;
  std::condition_variable freed;
  std::set<std::string> keys;
};
Held& held() {
  static Held h;
  return h;
}

}  // namespace

Claim& Claim::operator=(Claim&& o) noexcept {
  if (this != &o) {
    release();
    key_ = std::move(o.key_);
    o.key_.clear();
  }
  return *this;
}

void Claim::release() {
  if (key_.empty()) return;
  {
    std::lock_guard lock(held().mu);
    held().keys.erase(key_);
  }
  held().freed.notify_all();
  key_.clear();
}

std::optional<Claim> claimKey(const core::Context& ctx, const std::string& key) {
  std::unique_lock lock(held().mu);
  // The wait wakes on every release and checks the context now and then, so
  // a holder that never lets go costs the waiter its time-out only.
  while (held().keys.count(key)) {
    if (ctx.done()) return std::nullopt;
    held().freed.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (ctx.done()) return std::nullopt;
  held().keys.insert(key);
  return Claim(key);
}

}  // namespace qorvan::einvoice
