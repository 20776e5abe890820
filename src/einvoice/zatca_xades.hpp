#pragma once
// The enveloped XAdES signature of a ZATCA invoice: the signature block,
// written from a fixed template (its bytes are part of the format), as the
// first child of the root, and the QR reference replaced by the phase-2 QR.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/dbtime.hpp"

namespace qorvan::einvoice {

struct ZatcaCertDetails;
class ZatcaPrivateKey;

struct ZatcaSignOptions {
  core::Time SigningTime;  // the zero time: now
  std::string SellerName;
  std::string SellerVAT;
  std::string Timestamp;  // empty: from IssueTime
  core::Time IssueTime;
  double NetTotal = 0;
  double VATTotal = 0;
};

struct ZatcaSignedInvoice {
  std::string XML;
  std::string InvoiceHash;
  std::string SignatureValue;
  std::string SigningTime;
  std::string Phase2QR;  // empty when the phase-2 QR could not be made
  size_t UblBytes = 0;
};

// Reads the certificate and the key (text or key file, as
// LoadZatcaPrivateKey takes them) and signs; their errors pass unchanged.
ZatcaSignedInvoice SignZatcaSimplifiedUBL(std::string_view doc, std::string_view invoiceHash, std::string_view certText,
                                          std::string_view keyMaterial, const ZatcaSignOptions& opts);
// Throws "zatcaSignMaterialMissing" without certificate or key,
// "zatcaUblRootMissing" without a root start tag, and the signer's errors.
ZatcaSignedInvoice signZatcaSimplifiedUBLWithKey(std::string_view doc, std::string_view invoiceHash,
                                                 const ZatcaCertDetails* cert, const ZatcaPrivateKey* key,
                                                 const ZatcaSignOptions& opts);

// The digest of line 31: base64 of the hex SHA-256 of the signed
// properties, each element carrying its own namespace declaration.
std::string computeZatcaSignedPropertiesHash(std::string_view signingTime, const ZatcaCertDetails& cert);
// The signature block, lines joined by line feeds, none at either end.
std::string buildZatcaUBLExtensions(std::string_view invoiceHash, std::string_view signatureValue,
                                    std::string_view signingTime, const ZatcaCertDetails& cert);
// The signature stub added where a document has none.
std::string ensureZatcaSignatureStub(std::string doc);
// The QR reference's content replaced, or a new reference added.
std::string replaceZatcaQRInXML(std::string doc, std::string_view qr);

}  // namespace qorvan::einvoice
