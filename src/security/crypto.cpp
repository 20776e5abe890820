/*
 * Wraps OpenSSL's digest, HMAC and AES-256-GCM calls and the kernel's random source, and adds hex
 * and base64 coding. The string overloads view their text as bytes and share the span versions'
 * work. Sealing and opening both start from gcm_ctx, which checks the nonce and sets up a
 * self-freeing context. Library failures throw core::Error, while input that does not decode or
 * authenticate comes back as an empty optional. The functions share no changeable state of their
 * own, though OpenSSL's error queue lives on per thread and is emptied after failures.
 */
#include "security/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/error.hpp"
#include "security/codes.hpp"

namespace qorvan::security {

namespace {

// The span borrows the text's memory, so it must not outlive the string behind the view.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Takes the oldest queued error and drops the rest, so that a later failure on this thread does
// not report a stale cause. With an empty queue the caller's own words stand alone.
std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CipherCtx gcm_ctx(const Bytes32& key, std::span<const uint8_t> nonce, bool encrypt) {
  // OpenSSL receives only a pointer and reads its default GCM nonce length of 12 bytes, so a
  // shorter span would be read past its end.
  if (nonce.size() != kGcmNonceSize) throw core::Error("aes-gcm: nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw core::Error(openssl_error("aes-gcm: context"));
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())
                   : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  if (ok != 1) throw core::Error(openssl_error("aes-gcm: init"));
  return ctx;
}

// EVP lengths are int; nothing here comes near that, but say so rather than wrap.
int checked_len(size_t n) {
  // The largest length accepted is 2147483583, which leaves 64 bytes of room below the int limit.
  if (n > static_cast<size_t>(INT32_MAX) - 64) throw core::Error("aes-gcm: input too large");
  return static_cast<int>(n);
}

// Gives empty input a real address, since an empty span's data() may be null.
const uint8_t kNoByte = 0;

}  // namespace

Bytes random_bytes(size_t n) {
  Bytes out(n);
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what has arrived. For n = 0 it makes no call.
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw core::Error(std::string("random source: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string hex_encode(std::span<const uint8_t> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    // The byte 0xAF gives digits 10 and 15, written "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::string hex_encode(std::string_view data) { return hex_encode(bytes_of(data)); }

Bytes32 sha256(std::span<const uint8_t> data) {
  Bytes32 out{};
  unsigned int len = 0;
  if (EVP_Digest(data.empty() ? &kNoByte : data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    throw core::Error(openssl_error("sha256"));
  }
  return out;
}

Bytes32 sha256(std::string_view data) { return sha256(bytes_of(data)); }

Bytes32 hmac_sha256(std::span<const uint8_t> key, std::string_view data) {
  Bytes32 out{};
  unsigned int len = 0;
  // A null key pointer means "keep the previous key" to parts of OpenSSL;
  // an empty key is still a key.
  const uint8_t* k = key.empty() ? &kNoByte : key.data();
  const uint8_t* d = data.empty() ? &kNoByte : reinterpret_cast<const uint8_t*>(data.data());
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), d, data.size(), out.data(), &len) || len != out.size()) {
    throw core::Error(openssl_error("hmac-sha256"));
  }
  return out;
}

Bytes32 hmac_sha256(std::string_view key, std::string_view data) { return hmac_sha256(bytes_of(key), data); }

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Unlike memcmp, this does not stop at the first difference, so the time taken does not tell
  // where the two differ.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return constant_time_equal(bytes_of(a), bytes_of(b));
}

namespace {

std::string base64With(std::span<const uint8_t> data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes become one 24-bit number, cut into four 6-bit indexes: "Man" is 0x4D616E, giving
    // 19, 22, 5 and 46, or "TWFu".
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  // One leftover byte fills two characters, its low bits padded with zeros: "M" gives 19 and 16,
  // so "TQ==" with padding and "TQ" without.
  if (rest == 1) {
    uint32_t v = uint32_t(data[i]) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> data) {
  return base64With(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url_raw_encode(std::span<const uint8_t> data) {
  return base64With(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<Bytes> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Empty text passes this test and decodes to an empty, present result.
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      // Padding is recognised only at the end of the last group. Any other "=" reaches value() and
      // fails, as in "TQ=A", whose last character is not "=".
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    uint32_t v = 0;
    for (int j = 0; j < 4; ++j) {
      int d = 0;
      if (j >= 4 - pad) {
        d = 0;
      } else {
        d = value(text[i + j]);
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | uint32_t(d);
    }
    // A group yields 3 - pad bytes: "TQ==" has pad 2 and gives the single byte 0x4D.
    out.push_back(uint8_t(v >> 16));
    if (pad < 2) out.push_back(uint8_t(v >> 8));
    if (pad < 1) out.push_back(uint8_t(v));
  }
  return out;
}

// The nonce is not part of the result, so the caller must keep it for opening. It must never be
// used twice with the same key, as that breaks GCM's secrecy and its tag.
Bytes aes256gcm_seal(const Bytes32& key, std::span<const uint8_t> nonce, std::string_view plaintext) {
  CipherCtx ctx = gcm_ctx(key, nonce, true);
  Bytes out(plaintext.size() + kGcmTagSize);
  int len = 0;
  int total = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const uint8_t*>(plaintext.data()),
                          checked_len(plaintext.size())) != 1) {
      throw core::Error(openssl_error("aes-gcm: encrypt"));
    }
    total = len;
  }
  // The tag exists only after this final step. It is then written right behind the ciphertext, so
  // a 5-byte text gives 21 bytes.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
    throw core::Error(openssl_error("aes-gcm: encrypt"));
  }
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagSize), out.data() + total) != 1) {
    throw core::Error(openssl_error("aes-gcm: tag"));
  }
  out.resize(size_t(total) + kGcmTagSize);
  return out;
}

std::optional<std::string> aes256gcm_open(const Bytes32& key, std::span<const uint8_t> nonce,
                                          std::span<const uint8_t> sealed) {
  if (sealed.size() < kGcmTagSize) return std::nullopt;
  size_t ct_len = sealed.size() - kGcmTagSize;
  // A nonce of the wrong size throws here, unlike damaged sealed input, which gives nothing.
  CipherCtx ctx = gcm_ctx(key, nonce, false);
  std::string out(ct_len, '\0');
  int len = 0;
  int total = 0;
  if (ct_len > 0) {
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(out.data()), &len, sealed.data(),
                          checked_len(ct_len)) != 1) {
      // A failed open is an expected answer, so its errors are removed from the queue before they
      // can show up in a later message.
      ERR_clear_error();
      return std::nullopt;
    }
    total = len;
  }
  // The tag buffer is only read, whatever the ctrl's signature says.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagSize),
                          const_cast<uint8_t*>(sealed.data() + ct_len)) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  uint8_t tail[16];
  // The tag is checked only here, which is why it had to be set beforehand. Until this succeeds
  // the text in out is unverified, and on failure it is dropped.
  if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(size_t(total));
  return out;
}

// The same secret and label give the same key each time, while different labels draw separate keys
// from one secret.
Bytes32 deriveKey(std::string_view secret, std::string_view label) { return hmac_sha256(secret, label); }

}  // namespace qorvan::security
