#include "auth/password_timing.hpp"

#include <string>

#include "security/crypto.hpp"
#include "security/password.hpp"

namespace qorvan::auth {
namespace {

const std::string& dummyHash() {
  static const std::string hash = security::hash_password(security::hex_encode(security::random_bytes(24)));
  return hash;
}

}  // namespace

void prepareDummyPasswordHash() { (void)dummyHash(); }

void spendPasswordComparison(std::string_view password) {
  // An empty password is compared too, so that it costs the same.
  (void)security::verify_password(password.empty() ? std::string_view("-") : password, dummyHash());
}

}  // namespace qorvan::auth
