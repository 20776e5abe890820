/*
 * Pins the exact output of the crypto helpers against published vectors and hand-checkable values,
 * because stored hashes and sealed values depend on these bytes staying the same. Hex encoding is
 * checked as well and then serves to compare digests, derived keys and sealed bytes as text.
 * Sealing tests take their keys from a fixed array or from deriveKey, and follow a value from seal
 * to open, then through altered copies. Bad input to the decoder or to open gives an empty
 * optional, while sealing with a nonce of the wrong size throws.
 */
#include "security/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/error.hpp"

using namespace qorvan::security;

namespace {

// Turns pairs of hex digits into bytes, the reverse of hex_encode for well-formed text. An odd
// last digit is dropped: "abc" gives the single byte 0xab.
Bytes from_hex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace

TEST(Crypto, RandomBytesHaveTheSizeAndDiffer) {
  EXPECT_TRUE(random_bytes(0).empty());
  std::set<Bytes> seen;
  for (int i = 0; i < 50; ++i) {
    Bytes b = random_bytes(32);
    ASSERT_EQ(b.size(), 32u);
    // The set drops duplicates, so a final size of 50 means that no two draws were equal.
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(random_bytes(1000).size(), 1000u);
}

TEST(Crypto, HexIsLowerCaseHighNibbleFirst) {
  EXPECT_EQ(hex_encode(Bytes{}), "");
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0f, 0xa0, 0xff, 0x5c}), "000fa0ff5c");
  EXPECT_EQ(hex_encode(std::string_view("Az")), "417a");
}

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(hex_encode(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_encode(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(hex_encode(hmac_sha256(std::string_view("Jefe"), "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key is a key, not "reuse the last one".
  EXPECT_EQ(hex_encode(hmac_sha256(std::string_view(""), "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, DeriveKeyKeysWithTheSecretOverTheLabel) {
  // The secret is the HMAC key and the label the message: swapping them
  // would give another key and lose every stored value.
  EXPECT_EQ(hex_encode(deriveKey("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_NE(deriveKey(" Jefe", "x"), deriveKey("Jefe", "x"));  // no trimming
  EXPECT_NE(deriveKey("s", "label-a"), deriveKey("s", "label-b"));
}

TEST(Crypto, ConstantTimeEqual) {
  // The NUL row gives its lengths explicitly. A comparison that stopped at the NUL would see "a"
  // on both sides and call the two equal.
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ab", false}, {"", "a", false},     {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Crypto, Base64RoundTripsAndRefusesBadText) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    // Built from iterators, so bytes above 0x7f reach the encoder unchanged; the last row needs
    // this to yield "//79".
    Bytes raw(c.plain.begin(), c.plain.end());
    EXPECT_EQ(base64_encode(raw), c.encoded);
    auto back = base64_decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(*back, raw);
  }
  // Refused are missing or misplaced padding, text after the padding, line breaks, blanks and the
  // URL-safe letters. "Zg==Zg==" shows that two valid pieces joined together are not valid.
  for (std::string bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v", "Zm9v ", "=Zm9", "Zg=A"}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Crypto, UrlSafeBase64HasNoPaddingAndNoPlusOrSlash) {
  // The last row traced: fb ef is 111110 111110 1111 in bits, and the last group is filled up to
  // 111100. That gives 62, 62 and 60, written as "--8".
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xff\xfe\xfd", "__79"}, {"\xfb\xef", "--8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_raw_encode(Bytes(c.plain.begin(), c.plain.end())), c.encoded) << c.encoded;
  }
}

TEST(Crypto, AesGcmMatchesTheStandardVector) {
  // GCM test case 14 (zero key, zero nonce, 16 zero bytes).
  Bytes32 key{};
  Bytes nonce(12, 0);
  std::string plain(16, '\0');
  Bytes sealed = aes256gcm_seal(key, nonce, plain);
  // 64 hex digits are 32 bytes: 16 of ciphertext followed by the 16-byte tag. The nonce is not
  // part of the sealed bytes, so the caller has to keep it for opening.
  EXPECT_EQ(hex_encode(sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  auto opened = aes256gcm_open(key, nonce, sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plain);
  // Empty plaintext: the tag alone (test case 13).
  EXPECT_EQ(hex_encode(aes256gcm_seal(key, nonce, "")), "530f8afbc74536b9a963b4f1c4cb738b");
  // Compares with an optional that holds an empty string. A refused open is an empty optional and
  // would not be equal, so success with no text stays distinct from failure.
  EXPECT_EQ(aes256gcm_open(key, nonce, from_hex("530f8afbc74536b9a963b4f1c4cb738b")), std::string());
}

TEST(Crypto, AesGcmRefusesAnyChange) {
  Bytes32 key = deriveKey("k", "l");
  Bytes nonce = random_bytes(12);
  Bytes sealed = aes256gcm_seal(key, nonce, "client secret");
  // 13 letters of text plus the 16-byte tag; GCM adds no padding.
  ASSERT_EQ(sealed.size(), 13u + 16u);
  // Flips the lowest bit of one byte at a time: indexes 0 to 12 hit the ciphertext, 13 to 28 the
  // tag.
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(aes256gcm_open(key, nonce, bad).has_value()) << "byte " << i;
  }
  EXPECT_FALSE(aes256gcm_open(key, nonce, std::span(sealed).first(sealed.size() - 1)).has_value());
  // Ten bytes are fewer than the tag itself, so the length has to be checked before the tag is
  // split off.
  EXPECT_FALSE(aes256gcm_open(key, nonce, std::span(sealed).first(10)).has_value());
  EXPECT_FALSE(aes256gcm_open(deriveKey("k2", "l"), nonce, sealed).has_value());
  // The nonce is authenticated too: one changed bit in it must refuse the untouched sealed bytes.
  Bytes other = nonce;
  other[0] ^= 1;
  EXPECT_FALSE(aes256gcm_open(key, other, sealed).has_value());
  EXPECT_THROW(aes256gcm_seal(key, Bytes(11, 0), "x"), qorvan::core::Error);
}
