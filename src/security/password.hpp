#pragma once
// Password hashing with bcrypt (libxcrypt).
#include <string>
#include <string_view>

namespace qorvan::security {

inline constexpr int kBcryptCost = 10;

// A new "$2b$10$..." hash with a fresh salt. Throws core::Error when the
// salt or hash cannot be made, or when plain holds a NUL byte (bcrypt would
// silently hash only the part before it).
std::string hash_password(std::string_view plain);

// True only when both texts are non-empty, hash is a bcrypt hash ("$2a$",
// "$2b$" or "$2y$") and plain matches it. Any other kind of hash is refused.
bool verify_password(std::string_view plain, std::string_view hash);

}  // namespace qorvan::security
