#include "security/password.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <string>

using namespace qorvan::security;

namespace {

// A hash of another scheme or bcrypt variant, made directly with libxcrypt.
std::string make_hash(const char* prefix, unsigned long cost, const std::string& plain) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting)) return {};
  crypt_data data{};
  const char* out = crypt_rn(plain.c_str(), setting, &data, sizeof data);
  return out ? std::string(out) : std::string();
}

}  // namespace

TEST(Password, HashIsBcryptCostTenAndVerifies) {
  std::string h = hash_password("s3cret pass");
  EXPECT_EQ(h.substr(0, 7), "$2b$10$");
  EXPECT_EQ(h.size(), 60u);
  EXPECT_TRUE(verify_password("s3cret pass", h));
  EXPECT_FALSE(verify_password("s3cret pasS", h));
  EXPECT_FALSE(verify_password("s3cret pass ", h));
  EXPECT_NE(hash_password("s3cret pass"), h);  // fresh salt
}

TEST(Password, VerifiesEveryBcryptPrefix) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    std::string h = make_hash(prefix, 4, "pässwörd");
    ASSERT_EQ(h.substr(0, 4), prefix);
    EXPECT_TRUE(verify_password("pässwörd", h)) << prefix;
    EXPECT_FALSE(verify_password("passwort", h)) << prefix;
  }
}

TEST(Password, RefusesWhatIsNotAMatchingBcryptHash) {
  std::string h = hash_password("pw");
  std::string sha512 = make_hash("$6$", 5000, "pw");
  ASSERT_FALSE(sha512.empty());
  struct Case {
    std::string plain, hash;
  } cases[] = {
      {"", h},                       // empty password
      {"pw", ""},                    // empty hash
      {"pw", sha512},                // another scheme, even when it matches
      {"pw", " " + h},               // not bcrypt as written
      {"pw", h.substr(0, 40)},       // shortened
      {"pw", "$2x$" + h.substr(4)},  // the broken legacy variant
      {"pw", "plain text"},
      {std::string("pw\0x", 4), h},  // NUL would cut the password
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_password(c.plain, c.hash)) << c.hash;
  EXPECT_ANY_THROW(hash_password(std::string("a\0b", 3)));
}
