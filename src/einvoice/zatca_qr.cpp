/*
 * Packs invoice facts into tag-length-value items and encodes the whole run as base64 once.
 * phase1Items writes tags 1 to 5 for both codes, so the phase 2 code begins with the same items
 * and appends tags 6 to 9 from the signature and the certificate. Every item goes through
 * tlvAppendBytes, which enforces the length limit.
 */
#include "einvoice/zatca_qr.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "einvoice/zatca_cert.hpp"
#include "einvoice/zatca_text.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "security/crypto.hpp"
#include "einvoice/codes.hpp"

namespace qorvan::einvoice {

namespace {

// The length is a single byte, so 255 is the most it can hold; without the check 256 would wrap to
// 0. It counts bytes, not characters: 128 Arabic letters take 256 bytes in UTF-8 and throw. An
// empty value still gets its tag and a zero length.
void tlvAppendBytes(std::string& out, int tag, std::string_view value) {
  if (value.size() >= 256) throw core::errorf("zatcaTlvTooLong:tag={} len={}", tag, value.size());
  out.push_back(char(tag));
  out.push_back(char(value.size()));
  out.append(value);
}

std::string_view asText(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::string phase1Items(std::string_view sellerName, std::string_view vatNumber, std::string_view timestamp,
                        const core::Time& issueTime, double netTotal, double vatTotal) {
  std::string out;
  tlvAppendBytes(out, 1, core::trim_space(sellerName));
  tlvAppendBytes(out, 2, core::trim_space(vatNumber));
  tlvAppendBytes(out, 3, zatcaQRTimestamp(timestamp, issueTime));
  // Amounts keep two decimals here, unlike plainNumber in the UBL text: net 100 and VAT 15 give
  // "115.00" and "15.00".
  tlvAppendBytes(out, 4, fmt::format("{:.2f}", round2(round2(netTotal + vatTotal))));
  tlvAppendBytes(out, 5, fmt::format("{:.2f}", round2(vatTotal)));
  return out;
}

std::string base64(std::string_view bytes) {
  return security::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string zatcaTimeText(const core::Time& t) {
  core::CivilTime c = t.utc().civil();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string zatcaQRTimestamp(std::string_view timestamp, const core::Time& issueTime) {
  auto t = core::trim_space(timestamp);
  if (!t.empty()) return std::string(t);
  return zatcaTimeText(issueTime.is_zero() ? zatcaNowUTC() : issueTime);
}

std::string BuildZatcaPhase1QR(std::string_view sellerName, std::string_view vatNumber, std::string_view timestamp,
                               const core::Time& issueTime, double netTotal, double vatTotal) {
  return base64(phase1Items(sellerName, vatNumber, timestamp, issueTime, netTotal, vatTotal));
}

std::string BuildZatcaPhase2QR(std::string_view sellerName, std::string_view vatNumber, std::string_view timestamp,
                               const core::Time& issueTime, double netTotal, double vatTotal,
                               std::string_view invoiceHash, std::string_view signatureValue,
                               const ZatcaCertDetails* cert) {
  if (!cert) throw core::Error::coded(codes::kZatcaCertMissing);
  if (cert->PublicKeyDER.empty() || cert->CertSignature.empty())
    throw core::Error::coded(codes::kZatcaCertQrMaterialMissing);
  std::string out = phase1Items(sellerName, vatNumber, timestamp, issueTime, netTotal, vatTotal);
  tlvAppendBytes(out, 6, core::trim_space(invoiceHash));
  tlvAppendBytes(out, 7, core::trim_space(signatureValue));
  // Raw bytes, neither trimmed nor encoded on their own: a key or signature may begin or end with
  // a byte that looks like a space. The hash and signature value above go in as the text given.
  tlvAppendBytes(out, 8, asText(cert->PublicKeyDER));
  tlvAppendBytes(out, 9, asText(cert->CertSignature));
  return base64(out);
}

}  // namespace qorvan::einvoice
