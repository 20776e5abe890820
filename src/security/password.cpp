/*
 * Makes and checks bcrypt hashes through libxcrypt, giving each call its own zeroed crypt_data so
 * that calls share no state. Hashing generates a setting and passes it to crypt_rn. Checking
 * passes the stored hash as the setting, which repeats its cost and salt, and compares the two
 * texts.
 */
#include "security/password.hpp"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "security/crypto.hpp"

namespace qorvan::security {

namespace {

bool is_bcrypt(std::string_view h) { return h.starts_with("$2a$") || h.starts_with("$2b$") || h.starts_with("$2y$"); }

// crypt_data is tens of kilobytes: keep it off the stack.
std::unique_ptr<crypt_data> new_crypt_data() {
  auto d = std::make_unique<crypt_data>();
  std::memset(d.get(), 0, sizeof(crypt_data));
  return d;
}

}  // namespace

std::string hash_password(std::string_view plain) {
  if (plain.find('\0') != std::string_view::npos) throw core::Error("password contains a NUL byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Null random bytes: libxcrypt draws the salt from the kernel itself.
  if (!crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting)) {
    throw core::Error(std::string("bcrypt salt: ") + std::strerror(errno));
  }
  auto data = new_crypt_data();
  std::string phrase(plain);
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  if (!out || !is_bcrypt(out)) throw core::Error(std::string("bcrypt hash: ") + std::strerror(errno));
  // The result points into data, so it is copied into the returned string before data is freed.
  return out;
}

bool verify_password(std::string_view plain, std::string_view hash) {
  if (plain.empty() || hash.empty() || !is_bcrypt(hash)) return false;
  // crypt_rn reads a C string: "abc", NUL, "x" would be checked as plain "abc".
  if (plain.find('\0') != std::string_view::npos || hash.find('\0') != std::string_view::npos) return false;
  auto data = new_crypt_data();
  std::string phrase(plain);
  std::string setting(hash);
  // The cost comes from the stored hash, so changing kBcryptCost leaves existing hashes
  // verifiable.
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (!out) return false;
  return constant_time_equal(std::string_view(out), hash);
}

}  // namespace qorvan::security
