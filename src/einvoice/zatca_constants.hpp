#pragma once
// Fixed values of the ZATCA documents, prepared once when the server starts.
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace qorvan::einvoice {

// The previous invoice hash a device's first invoice carries: base64 of the
// lower-case hex SHA-256 of the text "0".
const std::string& zatcaInitialPIH();

// Computes the initial previous hash and compiles the patterns that signing
// applies to finished documents. The server runs it at start; any later call
// finds them ready.
void initZatcaConstants();

// Standard base64 of the 64 lower-case hex digits of SHA-256(text): the
// digest form of the certificate hash, the signed properties and the
// initial previous hash.
std::string base64HexSHA256(std::string_view text);

// `<Invoice[^>]*>`: the root start tag of a finished document.
const re2::RE2& zatcaRootStartPattern();
// The QR reference with its binary object split in three groups: start tag,
// content (shortest), end tag.
const re2::RE2& zatcaQRReferencePattern();

}  // namespace qorvan::einvoice
