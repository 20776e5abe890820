/*
 * Joins a random id drawn once per process with an atomic counter that starts at zero, so a header
 * value kept from before a restart does not match again when the counter returns to the same
 * number.
 */
#include "auth/permission_epoch.hpp"

#include <atomic>

#include "security/crypto.hpp"

namespace qorvan::auth::permissionepoch {
namespace {
std::atomic<uint64_t> counter{0};
}

uint64_t Current() { return counter.load(std::memory_order_acquire); }

void Bump() { counter.fetch_add(1, std::memory_order_acq_rel); }

const std::string& BootID() {
  static const std::string id = [] {
    auto b = security::random_bytes(8);
    return security::hex_encode(std::span<const uint8_t>(b.data(), b.size()));
  }();
  return id;
}

std::string HeaderValue() { return BootID() + "." + std::to_string(Current()); }

}  // namespace qorvan::auth::permissionepoch
