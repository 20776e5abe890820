#pragma once
// The seller's secp256k1 signing key: read from any of its usual encodings,
// and the deterministic signature of an invoice hash.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvan::einvoice {

// A secp256k1 private scalar. Its bytes stay inside: no accessor prints
// them, and they are wiped when the value goes.
class ZatcaPrivateKey {
 public:
  explicit ZatcaPrivateKey(const std::array<uint8_t, 32>& scalar);
  ZatcaPrivateKey(const ZatcaPrivateKey&) = default;
  ZatcaPrivateKey& operator=(const ZatcaPrivateKey&) = default;
  ~ZatcaPrivateKey();

  const std::array<uint8_t, 32>& scalar() const { return scalar_; }
  // The uncompressed public point (65 bytes, 0x04 first); empty for a
  // scalar that is no valid key (zero).
  std::vector<uint8_t> publicPoint() const;

 private:
  std::array<uint8_t, 32> scalar_;
};

// Key text, a key file path, or nothing (then QORVAN_ZATCA_PRIVATE_KEY_PATH).
// Throws core::Error "zatcaPrivateKeyMissing", "zatcaPrivateKeyReadFailed: ..."
// or the decoding errors below; no error text holds key bytes.
ZatcaPrivateKey LoadZatcaPrivateKey(std::string_view material);

// SEC1 or PKCS#8 PEM, or base64 of the raw 32 bytes, a SEC1 DER or a PKCS#8
// DER. Throws "zatcaPrivateKeyMissing", "zatcaPrivateKeyUnsupportedPEM:<type>",
// "zatcaPrivateKeyInvalid", "zatcaPrivateKeySEC1Invalid: ...",
// "zatcaPrivateKeyEmpty" or the DER reader's error for PKCS#8.
ZatcaPrivateKey parseSecp256k1PrivateKey(std::string_view text);
ZatcaPrivateKey parseECPrivateKeySEC1(std::span<const uint8_t> der);
ZatcaPrivateKey parsePKCS8ECPrivateKey(std::span<const uint8_t> der);

// ECDSA over secp256k1 of the 32-byte digest with the RFC 6979 nonce
// (HMAC-SHA256), low-S; the DER ECDSA-Sig-Value.
std::vector<uint8_t> zatcaSignDigest(const std::array<uint8_t, 32>& digest, const ZatcaPrivateKey& key);

// The signature value of an invoice hash (base64 of 32 bytes): base64 of the
// DER signature of SHA-256 over those 32 bytes. Throws
// "zatcaPrivateKeyMissing" without a key, "zatcaInvoiceHashInvalid" for
// another hash.
std::string SignZatcaInvoiceHash(std::string_view invoiceHash, const ZatcaPrivateKey* key);

// The whole file, or core::Error "open <path>: <reason>".
std::string readZatcaFile(const std::string& path);

}  // namespace qorvan::einvoice
