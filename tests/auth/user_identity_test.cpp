// User-name identity: the normal form, the enciphered form, the lookup hash
// and the password tests.
#include <gtest/gtest.h>

#include "auth/user_identity.hpp"
#include "core/env.hpp"
#include "core/error.hpp"
#include "security/crypto.hpp"
#include "security/password.hpp"

using namespace qorvan;
using namespace qorvan::auth;

namespace {

// Checks how a user name is normalized, enciphered for storage and hashed for lookup, and how
// stored passwords are recognized and verified. Identities are built from short fixed secrets, so
// two of them can be compared for the same or a different key. Enciphering gives a new text each
// time while the lookup hash stays the same, so equal names can be found only through the hash.
// The helper here turns a refusal into "error:" plus its code, so one table can hold both results
// and errors.
std::string codeOf(std::string_view name) {
  try {
    return NormalizeUsername(name);
  } catch (const core::Error& e) {
    return "error:" + e.text();
  }
}

// Here n counts copies, not bytes: 80 copies of a two-byte letter make 160 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(UserIdentity, NormalizeUsername) {
  struct Case {
    // Some literals are split after a hex escape because the letter b that follows is itself a hex
    // digit and would be read as part of the escape.
    std::string in, want;
  } cases[] = {
      {"  Admin  ", "admin"},
      {"Ahmed  Ali", "ahmed  ali"},                                              // inner spaces stay
      {"\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF", "\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF"},  // Arabic unchanged
      {"\xC3\x89LODIE", "\xC3\xA9lodie"},                                        // Unicode lower case
      {"", "error:usernameRequired"},
      {" \t\n", "error:usernameRequired"},
      {"a\tb", "error:usernameInvalid"},
      {"a\xC2\x85"
       "b",
       "error:usernameInvalid"},  // U+0085
      {"a\x7f", "error:usernameInvalid"},
      {"a\xE2\x80\x8D"
       "b",
       "a\xE2\x80\x8D"
       "b"},  // zero-width joiner passes
      {repeat("a", 80), repeat("a", 80)},
      {repeat("a", 81), "error:usernameTooLong"},
      {repeat("\xD8\xB9", 80), repeat("\xD8\xB9", 80)},    // 80 runes of two bytes
      {repeat("a", 90) + "\tb", "error:usernameInvalid"},  // control checked before length
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // invalid UTF-8 reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(codeOf(c.in), c.want) << c.in;
}

TEST(UserIdentity, KeyRequired) {
  for (std::string secret : {"", "   ", "\t\n"}) {
    try {
      NewUserIdentityFromSecret(secret);
      ADD_FAILURE() << "no error for " << secret;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), "identityKeyRequired");
    }
  }
  // The process identity keeps its first outcome until reset.
  ResetUserIdentityForTest();
  {
    // Takes the variable away for this block, so the first call has no key to build from.
    core::env::ScopedSet unset("QORVAN_USER_IDENTITY_KEY", std::nullopt);
    EXPECT_THROW(GetUserIdentity(), core::Error);
    // Setting the key now does not help: the failure itself is remembered, and only the reset
    // below makes the next call read the environment again.
    core::env::set("QORVAN_USER_IDENTITY_KEY", "now-set");
    try {
      GetUserIdentity();
      ADD_FAILURE() << "identity built after the first failure";
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), "identityKeyRequired");
    }
    ResetUserIdentityForTest();
    EXPECT_NE(GetUserIdentity(), nullptr);
  }
  // Runs after the block has ended, so that no later test is handed the identity built from
  // "now-set".
  ResetUserIdentityForTest();
}

TEST(UserIdentity, EncryptDecryptLookup) {
  UserIdentity id = NewUserIdentityFromSecret("  test secret  ");
  UserIdentity same = NewUserIdentityFromSecret("test secret");
  UserIdentity other = NewUserIdentityFromSecret("other secret");

  std::string a = id.EncryptUsername("admin");
  std::string b = id.EncryptUsername("admin");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("v1:"));
  EXPECT_EQ(id.DecryptUsername(a), "admin");
  EXPECT_EQ(same.DecryptUsername(b), "admin");  // the secret is trimmed
  // A wrong key must raise an error, not return a garbled name.
  EXPECT_THROW(other.DecryptUsername(a), core::Error);

  std::string h = id.LookupHash("admin");
  // 64 hex digits are the 32 bytes of a SHA-256 result.
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h, same.LookupHash("admin"));
  EXPECT_NE(h, other.LookupHash("admin"));
  EXPECT_NE(h, id.LookupHash("admin2"));
  // Known keyed hash: HMAC-SHA256 of the name under the derived lookup key.
  EXPECT_EQ(h, security::hex_encode(security::hmac_sha256(security::deriveKey("test secret", "qorvan.userlookup"),
                                                          std::string_view("admin"))));

  // The length the column has to hold: 3 + 4 * ceil((n + 28) / 3).
  std::string arabic67 = repeat("\xD8\xB9", 67);
  // Worked through: 67 letters of two bytes are 134 bytes, 28 more make 162, base64 turns those
  // into 216 characters, and the prefix brings the total to 219, within the 222 checked next.
  EXPECT_EQ(id.EncryptUsername(arabic67).size(), 3u + 4u * ((134u + 28u + 2u) / 3u));
  EXPECT_LE(id.EncryptUsername(arabic67).size(), 222u);

  auto p = id.PrepareUsername("  Admin ");
  EXPECT_EQ(p.normalized, "admin");
  // What is enciphered is the normal form, so the capitals and spaces as typed cannot be
  // recovered.
  EXPECT_EQ(id.DecryptUsername(p.encrypted), "admin");
  EXPECT_EQ(p.lookup, h);
  EXPECT_THROW(id.PrepareUsername(" "), core::Error);
}

TEST(UserIdentity, DecryptRefusesDamagedValues) {
  UserIdentity id = NewUserIdentityFromSecret("k");
  std::string good = id.EncryptUsername("sara");
  auto raw = *security::base64_decode(good.substr(3));
  // Changes one bit of the last byte. The value is still proper base64 of the right length, so
  // only the integrity check can refuse it.
  raw.back() ^= 1;
  std::string flipped = "v1:" + security::base64_encode(raw);
  // One byte short of the 28 that enciphering adds, so it cannot hold even an empty name.
  std::string shortValue = "v1:" + security::base64_encode(security::Bytes(27, 1));
  for (const std::string& bad : {std::string("v1:"), std::string("v1:not base64!"), shortValue, flipped,
                                 std::string("V1:") + good.substr(3), std::string("sara")}) {
    try {
      id.DecryptUsername(bad);
      ADD_FAILURE() << bad;
    } catch (const core::Error& e) {
      EXPECT_EQ(e.text(), "usernameCipherInvalid") << bad;
    }
  }
  EXPECT_EQ(id.DecryptUsername("  " + good + " "), "sara");
}

TEST(UserIdentity, Prefixes) {
  UserIdentity id = NewUserIdentityFromSecret("k");
  EXPECT_TRUE(id.IsEncryptedUsername("   v1:abc"));
  // Only the prefix is tested, so a true answer does not mean the value can be deciphered.
  EXPECT_TRUE(id.IsEncryptedUsername("v1:"));
  EXPECT_FALSE(id.IsEncryptedUsername("V1:abc"));
  EXPECT_FALSE(id.IsEncryptedUsername("v1"));

  EXPECT_TRUE(IsBcryptHash("  $2y$10$abc"));
  EXPECT_TRUE(IsBcryptHash("$2a$10$abc"));
  EXPECT_TRUE(IsBcryptHash("$2b$10$abc"));
  EXPECT_FALSE(IsBcryptHash("$2x$10$abc"));
  EXPECT_FALSE(IsBcryptHash("$1$abc"));
  EXPECT_FALSE(IsBcryptHash("secret"));
}

TEST(UserIdentity, VerifyPassword) {
  std::string h = security::hash_password("s3cret");
  // Swaps the four-character version mark and keeps the rest of the hash, since hashes marked 2y
  // or 2a must verify like the one made here.
  std::string h2y = "$2y$" + h.substr(4);
  std::string h2a = "$2a$" + h.substr(4);
  EXPECT_TRUE(VerifyPassword(h, "s3cret"));
  EXPECT_TRUE(VerifyPassword(h2y, "s3cret"));
  EXPECT_TRUE(VerifyPassword(h2a, "s3cret"));
  EXPECT_FALSE(VerifyPassword(h, "S3cret"));
  EXPECT_FALSE(VerifyPassword(h, ""));
  // An empty stored value matches nothing, not even an empty password.
  EXPECT_FALSE(VerifyPassword("", ""));
  EXPECT_FALSE(VerifyPassword("", "s3cret"));
  EXPECT_FALSE(VerifyPassword("s3cret", "s3cret"));  // an unhashed text is no hash
}
