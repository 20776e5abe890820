#include "security/field_secret.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/env.hpp"
#include "core/error.hpp"

using namespace qorvan::security;
using qorvan::core::Error;
using qorvan::core::env::ScopedSet;

namespace {

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

// Seals under the first secret, then flips one byte of the body.
std::string tampered(const FieldSecret& fs, const std::string& plain) {
  std::string sealed = fs.Encrypt(plain);
  auto raw = base64_decode(std::string_view(sealed).substr(5));
  (*raw)[raw->size() / 2] ^= 0x01;
  return "sec1:" + base64_encode(*raw);
}

}  // namespace

TEST(FieldSecret, SealedFormAndLengthLimit) {
  FieldSecret fs = NewFieldSecretFromSecret("a field secret");
  std::string arabic67;
  for (int i = 0; i < 67; ++i) arabic67 += "\xd8\xb3";  // two bytes a letter
  struct Case {
    std::string plain;
    size_t sealedLength;  // 0: too long
  } cases[] = {
      {"x", 5 + 40},   {std::string(134, 'a'), 221}, {std::string(135, 'a'), 0},
      {arabic67, 221}, {arabic67 + "\xd8\xb3", 0},
  };
  for (const auto& c : cases) {
    if (c.sealedLength == 0) {
      EXPECT_EQ(error_of([&] { fs.Encrypt(c.plain); }), ErrFieldSecretTooLong) << c.plain.size();
      continue;
    }
    std::string sealed = fs.Encrypt(c.plain);
    EXPECT_EQ(sealed.size(), c.sealedLength);
    EXPECT_EQ(sealed.substr(0, 5), "sec1:");
    EXPECT_TRUE(fs.IsEncrypted(sealed));
    EXPECT_EQ(fs.Decrypt(sealed), c.plain);
  }
}

TEST(FieldSecret, TwoSealsDifferAndBothOpen) {
  FieldSecret fs = NewFieldSecretFromSecret("k");
  std::string a = fs.Encrypt("gateway token");
  std::string b = fs.Encrypt("gateway token");
  EXPECT_NE(a, b);
  EXPECT_EQ(fs.Decrypt(a), "gateway token");
  EXPECT_EQ(fs.Decrypt(b), "gateway token");
  // The trimmed value is sealed; a sealed value opens with blanks around it.
  EXPECT_EQ(fs.Decrypt("  " + fs.Encrypt("  pw \t") + "\n"), "pw");
}

TEST(FieldSecret, PassThroughValues) {
  FieldSecret fs = NewFieldSecretFromSecret("k");
  struct Case {
    std::string in, sealed, opened;
  } cases[] = {
      {"", "", ""},
      {" \t\n ", "", ""},
      {"sec1:not base64!", "sec1:not base64!", "-"},  // already sealed: kept, even if broken
      {"  sec1:abcd  ", "sec1:abcd", "-"},
      {"  plain text  ", "-", "plain text"},
      {"SEC1:abcd", "-", "SEC1:abcd"},  // prefix is case-sensitive
      {"sec1", "-", "sec1"},
  };
  for (const auto& c : cases) {
    if (c.sealed != "-") {
      EXPECT_EQ(fs.Encrypt(c.in), c.sealed) << c.in;
    }
    if (c.opened != "-") {
      EXPECT_EQ(fs.Decrypt(c.in), c.opened) << c.in;
    }
  }
  EXPECT_FALSE(fs.IsEncrypted("sec1"));
  EXPECT_FALSE(fs.IsEncrypted("Sec1:x"));
  EXPECT_TRUE(fs.IsEncrypted(" sec1:"));
}

TEST(FieldSecret, UnopenableSealedValues) {
  FieldSecret fs = NewFieldSecretFromSecret("k");
  FieldSecret other = NewFieldSecretFromSecret("another key");
  std::string short27 = "sec1:" + base64_encode(Bytes(27, 7));
  std::string cases[] = {
      "sec1:",
      "sec1:***",
      "sec1:Zm9v",  // 3 bytes
      short27,
      other.Encrypt("secret"),
      tampered(fs, "secret"),
      fs.Encrypt("secret").substr(0, 40),  // shortened
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { fs.Decrypt(c); }), ErrFieldSecretInvalid) << c;
}

TEST(FieldSecret, KeyComesFromTheSecretAndLabel) {
  // Trimmed secret: blanks around it make the same key.
  std::string sealed = NewFieldSecretFromSecret("  shared  ").Encrypt("v");
  EXPECT_EQ(NewFieldSecretFromSecret("shared").Decrypt(sealed), "v");
  EXPECT_EQ(error_of([] { NewFieldSecretFromSecret(" \t "); }), ErrFieldSecretKeyRequired);
  // Not the bare HMAC of some other label with the same secret.
  EXPECT_NE(deriveKey("shared", kFieldCipherLabel), deriveKey("shared", "qorvan.user-name"));
  EXPECT_NE(kFieldCipherLabel.size(), 16u);  // the user-identity labels have 16 and 17 characters
  EXPECT_NE(kFieldCipherLabel.size(), 17u);
}

TEST(FieldSecret, KeySourcesInOrder) {
  struct Case {
    std::optional<std::string> field, identity, fallback;
    std::string want;
  } cases[] = {
      {"f-key", "i-key", "d-key", "f-key"},
      {"  f-key ", std::nullopt, std::nullopt, "f-key"},
      {"   ", "i-key", "d-key", "i-key"},
      {std::nullopt, " i-key ", "d-key", "i-key"},
      {"", "\t", "d-key", "d-key"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {" ", " ", " ", ""},
  };
  for (const auto& c : cases) {
    ScopedSet f(std::string(kFieldSecretKeyEnv), c.field);
    ScopedSet i(std::string(kUserIdentityKeyEnv), c.identity);
    ScopedSet d(std::string(kFieldSecretFallbackKeyEnv), c.fallback);
    EXPECT_EQ(fieldSecretFromSettings(), c.want);
  }
}

// The process cipher is built once; this is the one test that touches it.
TEST(FieldSecret, ProcessCipherIsBuiltOnce) {
  ScopedSet f(std::string(kFieldSecretKeyEnv), "process key");
  std::string sealed = SealForStorage("the secret");
  EXPECT_EQ(OpenFromStorage(sealed), "the secret");
  EXPECT_EQ(NewFieldSecretFromSecret("process key").Decrypt(sealed), "the secret");
  ScopedSet g(std::string(kFieldSecretKeyEnv), "changed key");
  EXPECT_EQ(OpenFromStorage(sealed), "the secret");
  EXPECT_EQ(OpenFromStorage("  plain "), "plain");
  EXPECT_EQ(GetFieldSecret().get(), GetFieldSecret().get());
}

// Without any key the process cipher refuses both ways, every time, and
// nothing crashes. Runs in a fresh process so the cipher is not built yet.
TEST(FieldSecretDeathTest, NoKeyRefusesSealAndOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedSet f(std::string(kFieldSecretKeyEnv), std::nullopt);
  ScopedSet i(std::string(kUserIdentityKeyEnv), std::nullopt);
  ScopedSet d(std::string(kFieldSecretFallbackKeyEnv), std::nullopt);
  EXPECT_EXIT(
      {
        bool ok = error_of([] { SealForStorage("x"); }) == ErrFieldSecretKeyRequired &&
                  error_of([] { OpenFromStorage("sec1:abcd"); }) == ErrFieldSecretKeyRequired &&
                  error_of([] { GetFieldSecret(); }) == ErrFieldSecretKeyRequired;
        // A key set later does not change the outcome.
        qorvan::core::env::set(kFieldSecretKeyEnv, "late");
        ok = ok && error_of([] { SealForStorage("x"); }) == ErrFieldSecretKeyRequired;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
