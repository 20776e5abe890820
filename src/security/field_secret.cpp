/*
 * Seals short texts for storage and opens them again, under a key derived from a configured
 * secret. SealForStorage and OpenFromStorage go through GetFieldSecret, which builds one cipher on
 * first use and shares it for the life of the process. The prefix on a stored value tells sealed
 * text from plain.
 */
#include "security/field_secret.hpp"

#include "core/text.hpp"

#include <optional>
#include <utility>

#include "core/env.hpp"
#include "core/error.hpp"

namespace qorvan::security {

namespace {

// A 222-character column holds the sealed text.
constexpr size_t kMaxSealedLength = 222;

std::string_view trim(std::string_view s) { return core::text::trim_ascii(s); }

struct ProcessCipher {
  std::shared_ptr<const FieldSecret> cipher;
  std::optional<core::Error> error;
};

const ProcessCipher& processCipher() {
  // Function-local static: concurrent first callers wait for the one build.
  static const ProcessCipher built = [] {
    ProcessCipher pc;
    try {
      pc.cipher = std::make_shared<const FieldSecret>(NewFieldSecretFromSecret(fieldSecretFromSettings()));
    } catch (const core::Error& e) {
      // The failure is kept like a success: each later GetFieldSecret call throws it again, and a
      // corrected setting takes effect only in a new process.
      pc.error = e;
    }
    return pc;
  }();
  return built;
}

}  // namespace

FieldSecret NewFieldSecretFromSecret(std::string_view secret) {
  std::string_view s = trim(secret);
  if (s.empty()) throw core::Error(std::string(ErrFieldSecretKeyRequired));
  return FieldSecret(deriveKey(s, kFieldCipherLabel));
}

std::string fieldSecretFromSettings() {
  // The first non-blank setting wins. Changing this order can change the derived key, and values
  // sealed under the former key would no longer open.
  for (std::string_view name : {kFieldSecretKeyEnv, kUserIdentityKeyEnv, kFieldSecretFallbackKeyEnv}) {
    std::string v = core::env::trimmed(name);
    if (!v.empty()) return v;
  }
  return {};
}

bool FieldSecret::IsEncrypted(std::string_view value) const { return trim(value).starts_with(kSealedPrefix); }

std::string FieldSecret::Encrypt(std::string_view value) const {
  std::string_view v = trim(value);
  if (v.empty()) return {};
  // Already sealed text is returned as it is, so saving a stored value again does not seal it
  // twice.
  if (IsEncrypted(v)) return std::string(v);
  Bytes record = random_bytes(kGcmNonceSize);
  Bytes sealed = aes256gcm_seal(aesKey, record, v);
  // The record is nonce, ciphertext, then tag, the layout Decrypt splits. A 100-byte text makes
  // 128 bytes, or 172 base64 characters plus the prefix.
  record.insert(record.end(), sealed.begin(), sealed.end());
  std::string out(kSealedPrefix);
  out += base64_encode(record);
  if (out.size() > kMaxSealedLength) throw core::Error(std::string(ErrFieldSecretTooLong));
  return out;
}

std::string FieldSecret::Decrypt(std::string_view value) const {
  std::string_view v = trim(value);
  if (v.empty()) return {};
  // Text without the prefix counts as stored plain and is returned trimmed.
  if (!v.starts_with(kSealedPrefix)) return std::string(v);
  auto record = base64_decode(v.substr(kSealedPrefix.size()));
  if (!record || record->size() < kGcmNonceSize + kGcmTagSize) {
    throw core::Error(std::string(ErrFieldSecretInvalid));
  }
  std::span<const uint8_t> all(*record);
  auto plain = aes256gcm_open(aesKey, all.first(kGcmNonceSize), all.subspan(kGcmNonceSize));
  if (!plain) throw core::Error(std::string(ErrFieldSecretInvalid));
  return std::move(*plain);
}

std::shared_ptr<const FieldSecret> GetFieldSecret() {
  const ProcessCipher& pc = processCipher();
  if (pc.error) throw *pc.error;
  return pc.cipher;
}

std::string SealForStorage(std::string_view value) { return GetFieldSecret()->Encrypt(value); }

std::string OpenFromStorage(std::string_view stored) { return GetFieldSecret()->Decrypt(stored); }

}  // namespace qorvan::security
