/*
 * Turns user names into the forms that are stored and searched, and checks passwords against their
 * stored hashes. A name is first normalized, then enciphered for reading back and hashed for
 * finding, with two keys derived from one secret. The process-wide identity holding those keys is
 * built once under a lock and shared by pointer. Reading a stored name goes the other way: its
 * prefix tells whether it must be deciphered at all.
 */
#include "auth/user_identity.hpp"

#include <mutex>
#include <optional>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "security/field_secret.hpp"
#include "security/password.hpp"
#include "auth/codes.hpp"

namespace qorvan::auth {
namespace {

// Stored names and lookups depend on these labels: never change them.
constexpr std::string_view kUsernameKeyLabel = "qorvan.user.name";  // 16 characters
constexpr std::string_view kLookupKeyLabel = "qorvan.userlookup";   // 17 characters
// Stops the build when an edit changes either label's length.
static_assert(kUsernameKeyLabel.size() == 16 && kLookupKeyLabel.size() == 17);

bool isControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// mu guards the other fields, so they are read and written only with it held.
struct ProcessIdentity {
  std::mutex mu;
  // Tells that a build was tried, not that it succeeded: a failed one sets error instead of
  // identity.
  bool built = false;
  std::shared_ptr<const UserIdentity> identity;
  std::optional<core::Error> error;
};

ProcessIdentity& processIdentity() {
  static ProcessIdentity p;
  return p;
}

}  // namespace

std::string NormalizeUsername(std::string_view username) {
  std::string_view s = core::text::trim_space(username);
  if (s.empty()) throw core::Error::coded(codes::kUsernameRequired);
  std::string plain;
  plain.reserve(s.size());
  size_t runes = 0;
  for (size_t i = 0; i < s.size();) {
    core::text::Rune r = core::text::decode_utf8(s, i);
    i += r.len;
    // A malformed sequence becomes the replacement character rather than an error, so names
    // differing only in malformed bytes can share one normal form.
    char32_t cp = r.valid ? r.cp : core::text::kReplacementChar;
    if (isControl(cp)) throw core::Error::coded(codes::kUsernameInvalid);
    core::text::append_utf8(plain, cp);
    ++runes;
  }
  // Counts code points, not bytes: 80 two-byte letters pass although they fill 160 bytes.
  if (runes > kMaxUsernameRunes) throw core::Error::coded(codes::kUsernameTooLong);
  return core::text::to_lower(plain);
}

// The secret is trimmed before derivation, so a stray newline around the setting does not change
// the keys.
UserIdentity NewUserIdentityFromSecret(std::string_view secret) {
  std::string_view s = core::text::trim_space(secret);
  if (s.empty()) throw core::Error(std::string(ErrIdentityKeyRequired));
  return UserIdentity(security::deriveKey(s, kUsernameKeyLabel), security::deriveKey(s, kLookupKeyLabel));
}

std::shared_ptr<const UserIdentity> GetUserIdentity() {
  auto& p = processIdentity();
  std::lock_guard lk(p.mu);
  if (!p.built) {
    // Set before the attempt, so that a failing build is not repeated by later calls; they get the
    // kept error.
    p.built = true;
    try {
      p.identity = std::make_shared<const UserIdentity>(
          NewUserIdentityFromSecret(core::env::trimmed(security::kUserIdentityKeyEnv)));
    } catch (const core::Error& e) {
      p.error = e;
    }
  }
  if (p.error) throw *p.error;
  return p.identity;
}

std::string ReadableUsername(std::string_view storedName) {
  const std::string stored(core::text::trim_space(storedName));
  // A name kept as written (or a label made of an employee's name) needs no
  // identity: a list's rows are not held up by its lock nor blanked by its
  // absence.
  if (!stored.starts_with(kEncryptedUsernamePrefix)) return stored;
  // One name that cannot be deciphered is logged and comes back empty, so it does not fail the
  // caller's whole list.
  try {
    if (auto identity = GetUserIdentity())
      return std::string(core::text::trim_space(identity->DecryptUsername(stored)));
  } catch (const core::Error& e) {
    core::log_warn("user name not readable: {}", e.text());
  }
  return {};
}

// Callers still holding the earlier pointer keep a working identity; only later calls build anew.
void ResetUserIdentityForTest() {
  auto& p = processIdentity();
  std::lock_guard lk(p.mu);
  p.built = false;
  p.identity.reset();
  p.error.reset();
}

// Takes no nonce, so equal names give equal hashes and can be searched. The caller must pass the
// normal form: "Ana" and "ana" hash differently.
std::string UserIdentity::LookupHash(std::string_view normalized) const {
  security::Bytes32 mac = security::hmac_sha256(hmacKey, normalized);
  return security::hex_encode(mac);
}

std::string UserIdentity::EncryptUsername(std::string_view normalized) const {
  security::Bytes record = security::random_bytes(security::kGcmNonceSize);
  security::Bytes sealed = security::aes256gcm_seal(aesKey, record, normalized);
  // Until here record is the nonce alone, as the sealing call needs it; the result goes behind it,
  // where DecryptUsername splits it off.
  record.insert(record.end(), sealed.begin(), sealed.end());
  std::string out(kEncryptedUsernamePrefix);
  out += security::base64_encode(record);
  return out;
}

std::string UserIdentity::DecryptUsername(std::string_view stored) const {
  std::string_view v = core::text::trim_space(stored);
  if (!v.starts_with(kEncryptedUsernamePrefix)) throw core::Error(std::string(ErrUsernameCipherInvalid));
  auto record = security::base64_decode(v.substr(kEncryptedUsernamePrefix.size()));
  // Checked before the spans are cut, since first() past the end is undefined. A record of exactly
  // this size holds an empty ciphertext.
  if (!record || record->size() < security::kGcmNonceSize + security::kGcmTagSize) {
    throw core::Error(std::string(ErrUsernameCipherInvalid));
  }
  std::span<const uint8_t> all(*record);
  auto plain =
      security::aes256gcm_open(aesKey, all.first(security::kGcmNonceSize), all.subspan(security::kGcmNonceSize));
  // A changed record or a different key fails the tag check and gives the same error as a
  // malformed text.
  if (!plain) throw core::Error(std::string(ErrUsernameCipherInvalid));
  return std::move(*plain);
}

bool UserIdentity::IsEncryptedUsername(std::string_view stored) const {
  return core::text::trim_space(stored).starts_with(kEncryptedUsernamePrefix);
}

// Both stored forms come from the same normalized text, so a deciphered name hashes to its own
// lookup.
PreparedUsername UserIdentity::PrepareUsername(std::string_view username) const {
  PreparedUsername p;
  p.normalized = NormalizeUsername(username);
  p.encrypted = EncryptUsername(p.normalized);
  p.lookup = LookupHash(p.normalized);
  return p;
}

bool IsBcryptHash(std::string_view stored) {
  std::string_view s = core::text::trim_space(stored);
  return s.starts_with("$2a$") || s.starts_with("$2b$") || s.starts_with("$2y$");
}

bool VerifyPassword(std::string_view storedHash, std::string_view password) {
  // An account with no stored hash matches no password, not even an empty one.
  if (storedHash.empty() || password.empty()) return false;
  return security::verify_password(password, storedHash);
}

}  // namespace qorvan::auth
