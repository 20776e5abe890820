#pragma once
// User names are stored enciphered ("v1:" + base64 of nonce, AES-256-GCM
// ciphertext and tag) and found through a keyed hash of their normal form,
// so the user table never holds a readable name. Both keys come from the
// required setting QORVAN_USER_IDENTITY_KEY; every program that writes or
// finds users must run with the same key.
//
// Errors are thrown as core::Error with the codes below as their text.
#include <memory>
#include <string>
#include <string_view>

#include "security/crypto.hpp"
#include "auth/codes.hpp"

namespace qorvan::auth {

inline constexpr std::string_view ErrUsernameRequired = "usernameRequired";
inline constexpr std::string_view ErrUsernameInvalid = "usernameInvalid";
inline constexpr std::string_view ErrUsernameTooLong = "usernameTooLong";
inline constexpr std::string_view ErrIdentityKeyRequired = "identityKeyRequired";
inline constexpr std::string_view ErrUsernameCipherInvalid = "usernameCipherInvalid";

inline constexpr std::string_view kEncryptedUsernamePrefix = "v1:";
inline constexpr size_t kMaxUsernameRunes = 80;

// Trimmed, lower-cased (Unicode simple mapping), 1 to 80 code points, no
// control characters (U+0000-U+001F, U+007F-U+009F). Checks in that order:
// usernameRequired, usernameInvalid, usernameTooLong.
std::string NormalizeUsername(std::string_view username);

struct PreparedUsername {
  std::string normalized;
  std::string encrypted;
  std::string lookup;
};

class UserIdentity {
 public:
  // 64 lower-case hex characters: HMAC-SHA256 of the name under hmacKey.
  std::string LookupHash(std::string_view normalized) const;
  // A fresh nonce on every call; throws the random source's error.
  std::string EncryptUsername(std::string_view normalized) const;
  // The plain name as stored; throws usernameCipherInvalid.
  std::string DecryptUsername(std::string_view stored) const;
  // The trimmed text begins with "v1:" (case-sensitive).
  bool IsEncryptedUsername(std::string_view stored) const;
  // NormalizeUsername, EncryptUsername, LookupHash; the first error ends it.
  PreparedUsername PrepareUsername(std::string_view username) const;

 private:
  UserIdentity(const security::Bytes32& aes, const security::Bytes32& hmac) : aesKey(aes), hmacKey(hmac) {}
  friend UserIdentity NewUserIdentityFromSecret(std::string_view secret);

  security::Bytes32 aesKey;
  security::Bytes32 hmacKey;
};

// Throws identityKeyRequired when the trimmed secret is empty.
UserIdentity NewUserIdentityFromSecret(std::string_view secret);

// The process identity, built on the first call from QORVAN_USER_IDENTITY_KEY;
// the outcome of that build (an error included) holds for the process.
std::shared_ptr<const UserIdentity> GetUserIdentity();
// Forgets the built identity so the next call reads the setting again (tests).
void ResetUserIdentityForTest();

// A user name as stored, readable: an enciphered one deciphered with the
// process identity, "" when it cannot be; one kept as written, as it is.
std::string ReadableUsername(std::string_view stored);

// The trimmed text begins with "$2a$", "$2b$" or "$2y$".
bool IsBcryptHash(std::string_view stored);
// True only when both are non-empty and the bcrypt comparison succeeds.
bool VerifyPassword(std::string_view storedHash, std::string_view password);

}  // namespace qorvan::auth
