#pragma once
// The seller's ZATCA certificate (the CSID): its forms normalised and the
// values the signature block and the QR code take from it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorvan::einvoice {

using Bytes = std::vector<uint8_t>;

struct ZatcaCertDetails {
  std::string Base64Body;    // the DER in standard base64, one line
  std::string Hash;          // base64 of the hex SHA-256 of Base64Body (88 characters)
  std::string Issuer;        // "CN=..., O=..., C=..." (last encoded attribute first)
  std::string SerialNumber;  // decimal, "-" first when negative
  Bytes DER;
  Bytes PublicKeyDER;   // SubjectPublicKeyInfo, tag and length included
  Bytes CertSignature;  // the bytes of the signatureValue BIT STRING
};

struct ZatcaNormalizedCert {
  Bytes DER;
  std::string Base64Body;
};

// PEM, base64 of the DER (line breaks skipped), base64 of PEM text and
// base64 of the base64 body all give one DER and body. Throws core::Error
// "zatcaCertMissing", "zatcaCertPemInvalid", "zatcaCertBase64Invalid: ..."
// or "zatcaCertUnrecognized".
ZatcaNormalizedCert NormalizeZatcaCertificate(std::string_view text);

// Throws the errors above, and "zatcaCertParseFailed: ..." for a DER that is
// no certificate.
ZatcaCertDetails ParseZatcaCertificate(std::string_view text);

struct ZatcaSPKIAndSignature {
  Bytes PublicKeyDER;
  Bytes CertSignature;
};
// Walks the certificate DER; throws the DER reader's error, "empty tbs" or
// "empty spki".
ZatcaSPKIAndSignature extractZatcaSPKIAndCertSignature(const Bytes& der);

std::string zatcaCertHashFromBase64Body(std::string_view body);

struct ZatcaIssuerSerial {
  std::string Issuer;
  std::string SerialNumber;
};
// Issuer and serial read straight from the DER, for a certificate the X.509
// parser refuses (the same texts as the parser's).
ZatcaIssuerSerial parseZatcaCertIssuerSerial(const Bytes& der);

// The issuer text of a DER Name.
std::string parseDN(const Bytes& nameDER);
// "CN", "O", ... for the attribute types we name; the dotted form otherwise.
std::string oidDNLabel(std::string_view dottedOID);

}  // namespace qorvan::einvoice
