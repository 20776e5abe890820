/*
 * Computes a fixed hash and compiles patterns on first use, each held in a function-local static,
 * so concurrent first calls build it once and the references stay valid; the init function touches
 * each to pay that cost early.
 */
#include "einvoice/zatca_constants.hpp"

#include <re2/re2.h>

#include "security/crypto.hpp"

namespace qorvan::einvoice {

std::string base64HexSHA256(std::string_view text) {
  // Encodes the hex digits as characters, not the raw digest: 64 bytes in, 88 characters out.
  std::string hex = security::hex_encode(security::sha256(text));
  return security::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hex.data()), hex.size()));
}

const std::string& zatcaInitialPIH() {
  static const std::string pih = base64HexSHA256("0");
  return pih;
}

const re2::RE2& zatcaRootStartPattern() {
  static const re2::RE2 re("<Invoice[^>]*>");
  return re;
}

const re2::RE2& zatcaQRReferencePattern() {
  static const re2::RE2 re(
      R"((?s)(<cac:AdditionalDocumentReference>\s*<cbc:ID>QR</cbc:ID>\s*<cac:Attachment>\s*<cbc:EmbeddedDocumentBinaryObject\b[^>]*>)(.*?)(</cbc:EmbeddedDocumentBinaryObject>))");
  return re;
}

void initZatcaConstants() {
  zatcaInitialPIH();
  zatcaRootStartPattern();
  zatcaQRReferencePattern();
}

}  // namespace qorvan::einvoice
