/*
 * Loads a secp256k1 private key from the forms it comes in and signs invoice hashes with it.
 * Material leads to a text, the text to DER or raw octets, and those to a reduced 32-byte scalar,
 * which the key object holds and wipes when destroyed. Signing and the public point share one
 * library context.
 */
#include "einvoice/zatca_key.hpp"

#include <openssl/crypto.h>
#include <secp256k1.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "einvoice/der.hpp"
#include "security/crypto.hpp"
#include "einvoice/codes.hpp"

namespace qorvan::einvoice {

namespace {

using Scalar = std::array<uint8_t, 32>;

// The order of the secp256k1 group.
constexpr Scalar kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                           0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// Built once on first use and shared; the local static makes concurrent first calls wait for the
// same context.
const secp256k1_context* context() {
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // Blinding against side channels; the context is read-only afterwards.
    auto seed = security::random_bytes(32);
    if (!secp256k1_context_randomize(c, seed.data())) core::fatalf("secp256k1: context randomisation failed");
    OPENSSL_cleanse(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

// Big-endian octets as a number modulo the group order; of a longer string
// only the first 32 octets count.
ZatcaPrivateKey keyFromOctets(std::span<const uint8_t> octets) {
  // Shorter input is aligned to the right, so 31 octets leave a leading zero byte.
  Scalar s{};
  size_t n = std::min<size_t>(octets.size(), 32);
  std::memcpy(s.data() + (32 - n), octets.data(), n);
  // Any 256-bit value is below twice the order: one subtraction reduces it.
  if (!std::lexicographical_compare(s.begin(), s.end(), kOrder.begin(), kOrder.end())) {
    // Subtracts byte by byte from the last, carrying the borrow: a value one above the order ends
    // in 0x42, and 0x42 - 0x41 leaves the scalar 1. The order itself gives zero, which signing
    // refuses and publicPoint answers with an empty result.
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
      int d = int(s[size_t(i)]) - int(kOrder[size_t(i)]) - borrow;
      borrow = d < 0;
      s[size_t(i)] = uint8_t(d + (borrow ? 256 : 0));
    }
  }
  ZatcaPrivateKey key(s);
  OPENSSL_cleanse(s.data(), s.size());
  return key;
}

std::string withoutLineFeeds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

ZatcaPrivateKey::ZatcaPrivateKey(const std::array<uint8_t, 32>& scalar) : scalar_(scalar) {}
ZatcaPrivateKey::~ZatcaPrivateKey() { OPENSSL_cleanse(scalar_.data(), scalar_.size()); }

std::vector<uint8_t> ZatcaPrivateKey::publicPoint() const {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(context(), &pub, scalar_.data())) return {};
  // Uncompressed form: one marker byte and two coordinates of 32 bytes.
  std::vector<uint8_t> out(65);
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  out.resize(len);
  return out;
}

std::string readZatcaFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw core::errorf("open {}: {}", path, std::strerror(errno));
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept now, as close may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      OPENSSL_cleanse(out.data(), out.size());
      throw core::errorf("read {}: {}", path, std::strerror(err));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  OPENSSL_cleanse(buf, sizeof buf);
  return out;
}

// Reads only up to the key octets; optional fields that may follow are left unread. Structural
// errors gain a prefix here, while empty octets get their own code outside the try.
ZatcaPrivateKey parseECPrivateKeySEC1(std::span<const uint8_t> derBytes) {
  der::View octets;
  try {
    der::View in = derBytes;
    der::View seq = der::expect(in, der::kSequence, "ECPrivateKey").content;
    der::expect(seq, der::kInteger, "version");
    octets = der::expect(seq, der::kOctetString, "privateKey").content;
  } catch (const core::Error& e) {
    throw core::Error("zatcaPrivateKeySEC1Invalid: ", e);
  }
  if (octets.empty()) throw core::Error::coded(codes::kZatcaPrivateKeyEmpty);
  return keyFromOctets(octets);
}

ZatcaPrivateKey parsePKCS8ECPrivateKey(std::span<const uint8_t> derBytes) {
  der::View in = derBytes;
  der::View seq = der::expect(in, der::kSequence, "PrivateKeyInfo").content;
  der::expect(seq, der::kInteger, "version");
  der::expect(seq, der::kSequence, "privateKeyAlgorithm");
  // The octet string of a PKCS#8 key wraps a whole SEC1 structure, so the other parser finishes
  // the work.
  der::View inner = der::expect(seq, der::kOctetString, "privateKey").content;
  return parseECPrivateKeySEC1(inner);
}

ZatcaPrivateKey parseSecp256k1PrivateKey(std::string_view text) {
  std::string_view t = core::trim_space(text);
  if (t.empty()) throw core::Error::coded(codes::kZatcaPrivateKeyMissing);
  if (auto block = der::firstPemBlock(t)) {
    der::WipeOnExit wipe(block->bytes);
    if (block->type == "PRIVATE KEY") return parsePKCS8ECPrivateKey(block->bytes);
    if (block->type == "EC PRIVATE KEY") return parseECPrivateKeySEC1(block->bytes);
    throw core::Error("zatcaPrivateKeyUnsupportedPEM:" + block->type);
  }
  std::string flat = withoutLineFeeds(t);
  der::WipeOnExit wipeFlat(flat);
  auto raw = security::base64_decode(flat);
  if (!raw) throw core::Error::coded(codes::kZatcaPrivateKeyInvalid);
  der::WipeOnExit wipeRaw(*raw);
  // Exactly 32 octets are the scalar itself. Otherwise PKCS#8 is tried first: it wants a SEQUENCE
  // after the version where SEC1 has an OCTET STRING, so a SEC1 key throws there and the second
  // parser takes it. When both refuse, the SEC1 error is the one reported.
  if (raw->size() == 32) return keyFromOctets(*raw);
  try {
    return parsePKCS8ECPrivateKey(*raw);
  } catch (const core::Error&) {
    return parseECPrivateKeySEC1(*raw);
  }
}

ZatcaPrivateKey LoadZatcaPrivateKey(std::string_view material) {
  std::string_view t = core::trim_space(material);
  std::string keyText;
  der::WipeOnExit wipe(keyText);
  // Without material the configured file is the only source, so failing to read it is an error,
  // unlike below.
  if (t.empty()) {
    std::string path = core::env::trimmed("QORVAN_ZATCA_PRIVATE_KEY_PATH");
    if (path.empty()) throw core::Error::coded(codes::kZatcaPrivateKeyMissing);
    try {
      keyText = readZatcaFile(path);
    } catch (const core::Error& e) {
      throw core::Error("zatcaPrivateKeyReadFailed: ", e);
    }
  } else if (t.find("-----BEGIN") == std::string_view::npos && t.find('\n') == std::string_view::npos && t.size() < 512) {
    // Short one-line material names a key file; when none can be read it is
    // the key text itself.
    try {
      // Bare base64 of a 32-octet key, 44 characters, also comes this way: when no such file
      // opens, the text is parsed as the key.
      keyText = readZatcaFile(std::string(t));
    } catch (const core::Error&) {
      keyText = t;
    }
  } else {
    keyText = t;
  }
  return parseSecp256k1PrivateKey(keyText);
}

std::vector<uint8_t> zatcaSignDigest(const std::array<uint8_t, 32>& digest, const ZatcaPrivateKey& key) {
  secp256k1_ecdsa_signature sig;
  // The default nonce function is RFC 6979 with HMAC-SHA256; the results
  // are always in low-S form.
  if (!secp256k1_ecdsa_sign(context(), &sig, digest.data(), key.scalar().data(), secp256k1_nonce_function_rfc6979,
                            nullptr)) {
    throw core::Error::coded(codes::kZatcaPrivateKeyInvalid);
  }
  // Two integers of up to 33 bytes with 6 bytes of tags and lengths fit in 72; the call sets len
  // to the size used.
  std::vector<uint8_t> out(72);
  size_t len = out.size();
  secp256k1_ecdsa_signature_serialize_der(context(), out.data(), &len, &sig);
  out.resize(len);
  return out;
}

std::string SignZatcaInvoiceHash(std::string_view invoiceHash, const ZatcaPrivateKey* key) {
  if (!key) throw core::Error::coded(codes::kZatcaPrivateKeyMissing);
  // Expects the 44-character form that computeZatcaInvoiceHash returns; the 88-character hex form
  // decodes to 64 bytes and is refused. The decoded 32 bytes are hashed once more, and that second
  // digest is what gets signed.
  auto hash = security::base64_decode(core::trim_space(invoiceHash));
  if (!hash || hash->size() != 32) throw core::Error::coded(codes::kZatcaInvoiceHashInvalid);
  return security::base64_encode(zatcaSignDigest(security::sha256(std::span<const uint8_t>(*hash)), *key));
}

}  // namespace qorvan::einvoice
