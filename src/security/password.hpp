#pragma once
// Password hashing with bcrypt (libxcrypt).
#include <cstddef>
#include <string>
#include <string_view>

namespace qorvan::security {

inline constexpr int kBcryptCost = 10;
// bcrypt reads the first 72 bytes and ignores the rest, so a longer password
// would sign in by its first 72 alone: writes refuse it (hash_password takes
// what it is given, so stored hashes keep verifying).
inline constexpr std::size_t kMaxPasswordBytes = 72;

// A new "$2b$10$..." hash with a fresh salt. Throws core::Error when the
// salt or hash cannot be made, or when plain holds a NUL byte (bcrypt would
// silently hash only the part before it).
std::string hash_password(std::string_view plain);

// True only when both texts are non-empty, hash is a bcrypt hash ("$2a$",
// "$2b$" or "$2y$") and plain matches it. Any other kind of hash is refused.
bool verify_password(std::string_view plain, std::string_view hash);

}  // namespace qorvan::security
