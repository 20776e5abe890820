#pragma once
// Sealed storage of secrets kept in ordinary text columns. A sealed value is
// "sec1:" followed by Base64 of nonce, AES-256-GCM ciphertext and tag; it
// always fits a 222-character column. Unsealed values pass through.
#include <memory>
#include <string>
#include <string_view>

#include "security/crypto.hpp"
#include "security/codes.hpp"

namespace qorvan::security {

// Error codes (texts of the core::Error thrown).
inline constexpr std::string_view ErrFieldSecretKeyRequired = "fieldSecretKeyRequired";
inline constexpr std::string_view ErrFieldSecretTooLong = "fieldSecretTooLong";
inline constexpr std::string_view ErrFieldSecretInvalid = "fieldSecretInvalid";

inline constexpr std::string_view kSealedPrefix = "sec1:";

// Key settings, tried in this order; the first non-blank one is the secret.
inline constexpr std::string_view kFieldSecretKeyEnv = "QORVAN_FIELD_SECRET_KEY";
inline constexpr std::string_view kUserIdentityKeyEnv = "QORVAN_USER_IDENTITY_KEY";
inline constexpr std::string_view kFieldSecretFallbackKeyEnv = "QORVAN_FIELD_SECRET_FALLBACK_KEY";

// Names this cipher and its version in the key derivation. Never change it:
// every stored sealed value depends on it.
inline constexpr std::string_view kFieldCipherLabel = "qorvan.field-cipher.v1";

class FieldSecret {
 public:
  // True when the trimmed value begins with "sec1:". Does not use the key.
  bool IsEncrypted(std::string_view value) const;
  // Seals the trimmed value; blank gives "", an already sealed value comes
  // back trimmed and unchanged. Throws "fieldSecretTooLong" when the sealed
  // text would not fit, or the random source's error.
  std::string Encrypt(std::string_view value) const;
  // Opens a sealed value; blank gives "", a value without the prefix comes
  // back trimmed. Throws "fieldSecretInvalid" when a sealed value cannot be
  // opened.
  std::string Decrypt(std::string_view value) const;

 private:
  explicit FieldSecret(const Bytes32& key) : aesKey(key) {}
  friend FieldSecret NewFieldSecretFromSecret(std::string_view secret);

  Bytes32 aesKey;
};

// Throws "fieldSecretKeyRequired" when the trimmed secret is empty.
FieldSecret NewFieldSecretFromSecret(std::string_view secret);

// The secret text from the key settings in their order, trimmed; "" when
// none is set.
std::string fieldSecretFromSettings();

// The process-wide cipher, built on the first call from the settings. The
// outcome of that one build holds for the life of the process: when it
// failed, every call throws the same error.
std::shared_ptr<const FieldSecret> GetFieldSecret();

// GetFieldSecret, then Encrypt / Decrypt.
std::string SealForStorage(std::string_view value);
std::string OpenFromStorage(std::string_view stored);

}  // namespace qorvan::security
