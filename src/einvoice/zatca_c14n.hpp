#pragma once
// The ZATCA invoice hash: SHA-256 of the document's canonical form once the
// signature block, the signature stub and the QR reference are taken out.
// The canonical form is our own, close to Canonical XML 1.1 without
// comments; for the documents we build and sign it is the same text.
#include <string>
#include <string_view>

namespace qorvan::einvoice {

// The canonical text: byte-order mark, line ends and declaration dealt with,
// the excluded elements removed, the root written canonically. A document
// the XML reader refuses comes back in its fallback form (the three kinds of
// element cut out by pattern, every other byte as it stood).
std::string CanonicalizeZatcaInvoiceForHash(std::string_view doc);

// Standard base64 of the SHA-256 of the canonical text (44 characters).
// Never fails: empty input hashes the empty text.
std::string computeZatcaInvoiceHash(std::string_view doc);

}  // namespace qorvan::einvoice
