/*
 * Turns an invoice text into a signed one by editing strings, with no XML parser in between. The
 * invoice hash comes first, the signature is made from that hash, the signature block carries
 * both, and the QR content is built from the same values last. This order works because the
 * block's XPath transforms leave the extensions, the cac:Signature and the QR reference out of the
 * digest, so writing those parts does not change what was hashed. The signed properties are
 * written twice from one template, once to be hashed and once into the block, and both need the
 * same signing time and certificate.
 */
#include "einvoice/zatca_xades.hpp"

#include <re2/re2.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "einvoice/zatca_cert.hpp"
#include "einvoice/zatca_constants.hpp"
#include "einvoice/zatca_key.hpp"
#include "einvoice/zatca_qr.hpp"
#include "einvoice/zatca_text.hpp"
#include "einvoice/zatca_ubl.hpp"
#include "einvoice/ubl_names.hpp"
#include "einvoice/codes.hpp"

namespace qorvan::einvoice {

namespace {

constexpr std::string_view kDsigNS = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kXadesNS = "http://uri.etsi.org/01903/v1.3.2#";
constexpr std::string_view kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr std::string_view kC14N11 = "http://www.w3.org/2006/12/xml-c14n11";
constexpr std::string_view kEcdsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
constexpr std::string_view kXPath = "http://www.w3.org/TR/1999/REC-xpath-19991116";

// Gathers indented lines into one text. The line feed goes before each line but the first, so
// add(0, "a") and add(4, "b") give "a", a line feed, four spaces and "b", with nothing after it.
class Lines {
 public:
  void add(int spaces, std::string_view text) {
    if (!out_.empty()) out_ += '\n';
    out_.append(size_t(spaces), ' ');
    out_ += text;
  }
  template <typename... Args>
  void addf(int spaces, fmt::format_string<Args...> f, Args&&... args) {
    add(spaces, fmt::format(f, std::forward<Args>(args)...));
  }
  // Gives out the buffer itself, so that a finished text can be moved out rather than copied; the
  // object is done with after that.
  std::string& text() { return out_; }

 private:
  std::string out_;
};

// Lines 42 to 58 of the block. For the digest every ds: element carries its
// own declaration and the first line its xades: one, unindented.
void signedProperties(Lines& l, bool forDigest, std::string_view signingTime, const ZatcaCertDetails& cert) {
  // Starts with a space because it is put directly behind an element name. It stays empty inside
  // the block, where ds:Signature already declares ds and xades:QualifyingProperties declares
  // xades.
  std::string ds = forDigest ? fmt::format(" xmlns:ds=\"{}\"", kDsigNS) : std::string();
  if (forDigest) {
    l.addf(0, "<xades:SignedProperties xmlns:xades=\"{}\" Id=\"xadesSignedProperties\">", kXadesNS);
  } else {
    l.add(32, "<xades:SignedProperties Id=\"xadesSignedProperties\">");
  }
  // From here on both forms have the same indents. The white space is hashed along with the tags,
  // so a changed indent gives another digest.
  l.add(36, "<xades:SignedSignatureProperties>");
  l.addf(40, "<xades:SigningTime>{}</xades:SigningTime>", signingTime);
  l.add(40, "<xades:SigningCertificate>");
  l.add(44, "<xades:Cert>");
  l.add(48, "<xades:CertDigest>");
  l.addf(52, "<ds:DigestMethod{} Algorithm=\"{}\"/>", ds, kSha256);
  l.addf(52, "<ds:DigestValue{}>{}</ds:DigestValue>", ds, cert.Hash);
  l.add(48, "</xades:CertDigest>");
  l.add(48, "<xades:IssuerSerial>");
  l.addf(52, "<ds:X509IssuerName{}>{}</ds:X509IssuerName>", ds, xmlEscapeText(cert.Issuer));
  l.addf(52, "<ds:X509SerialNumber{}>{}</ds:X509SerialNumber>", ds, cert.SerialNumber);
  l.add(48, "</xades:IssuerSerial>");
  l.add(44, "</xades:Cert>");
  l.add(40, "</xades:SigningCertificate>");
  l.add(36, "</xades:SignedSignatureProperties>");
  l.add(32, "</xades:SignedProperties>");
}

// Drops a carriage return only where a line feed follows: "a\r\nb" becomes "a\nb", while a lone
// "\r" stays.
std::string lfOnly(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string computeZatcaSignedPropertiesHash(std::string_view signingTime, const ZatcaCertDetails& cert) {
  Lines l;
  signedProperties(l, true, signingTime, cert);
  // The hex text is what gets encoded, not the raw digest: 32 bytes are 64 hex digits and so 88
  // base64 characters, where the raw bytes would give 44.
  return base64HexSHA256(lfOnly(std::move(l.text())));
}

std::string buildZatcaUBLExtensions(std::string_view invoiceHash, std::string_view signatureValue,
                                    std::string_view signingTime, const ZatcaCertDetails& cert) {
  Lines l;
  l.add(0, "<ext:UBLExtensions>");
  l.add(4, "<ext:UBLExtension>");
  // QORVAN_UBL_URN is joined to its neighbours as adjacent literals, so it has to remain a string
  // literal macro; a constexpr variable would not compile here.
  l.add(8, "<ext:ExtensionURI>" QORVAN_UBL_URN "dsig:enveloped:xades</ext:ExtensionURI>");
  l.add(8, "<ext:ExtensionContent>");
  l.add(12, "<sig:UBLDocumentSignatures xmlns:sig=\"" QORVAN_UBL_URN
            "schema:xsd:CommonSignatureComponents-2\" "
            "xmlns:sac=\"" QORVAN_UBL_URN
            "schema:xsd:SignatureAggregateComponents-2\" "
            "xmlns:sbc=\"" QORVAN_UBL_URN "schema:xsd:SignatureBasicComponents-2\">");
  l.add(16, "<sac:SignatureInformation>");
  l.add(20, "<cbc:ID>" QORVAN_UBL_URN "signature:1</cbc:ID>");
  l.add(20, "<sbc:ReferencedSignatureID>" QORVAN_UBL_URN "signature:Invoice</sbc:ReferencedSignatureID>");
  l.addf(20, "<ds:Signature xmlns:ds=\"{}\" Id=\"signature\">", kDsigNS);
  l.add(24, "<ds:SignedInfo>");
  l.addf(28, "<ds:CanonicalizationMethod Algorithm=\"{}\"/>", kC14N11);
  l.addf(28, "<ds:SignatureMethod Algorithm=\"{}\"/>", kEcdsaSha256);
  // The empty URI stands for the whole document that holds the signature, so the transforms below
  // must take out whatever signing itself writes.
  l.add(28, "<ds:Reference Id=\"invoiceSignedData\" URI=\"\">");
  l.add(32, "<ds:Transforms>");
  // Each path matches one writer: the extensions are inserted by signZatcaSimplifiedUBLWithKey,
  // cac:Signature by ensureZatcaSignatureStub and the QR reference by replaceZatcaQRInXML. A
  // further part written after hashing would need a path of its own.
  for (std::string_view xpath : {"not(//ancestor-or-self::ext:UBLExtensions)", "not(//ancestor-or-self::cac:Signature)",
                                 "not(//ancestor-or-self::cac:AdditionalDocumentReference[cbc:ID='QR'])"}) {
    l.addf(36, "<ds:Transform Algorithm=\"{}\">", kXPath);
    l.addf(40, "<ds:XPath>{}</ds:XPath>", xpath);
    l.add(36, "</ds:Transform>");
  }
  l.addf(36, "<ds:Transform Algorithm=\"{}\"/>", kC14N11);
  l.add(32, "</ds:Transforms>");
  l.addf(32, "<ds:DigestMethod Algorithm=\"{}\"/>", kSha256);
  l.addf(32, "<ds:DigestValue>{}</ds:DigestValue>", invoiceHash);
  l.add(28, "</ds:Reference>");
  // kDsigNS ends in "#", so the type name can follow it directly. The URI must keep matching the
  // Id that signedProperties writes.
  l.addf(28, "<ds:Reference Type=\"{}SignatureProperties\" URI=\"#xadesSignedProperties\">", kDsigNS);
  l.addf(32, "<ds:DigestMethod Algorithm=\"{}\"/>", kSha256);
  l.addf(32, "<ds:DigestValue>{}</ds:DigestValue>", computeZatcaSignedPropertiesHash(signingTime, cert));
  l.add(28, "</ds:Reference>");
  l.add(24, "</ds:SignedInfo>");
  l.addf(24, "<ds:SignatureValue>{}</ds:SignatureValue>", signatureValue);
  l.add(24, "<ds:KeyInfo>");
  l.add(28, "<ds:X509Data>");
  l.addf(32, "<ds:X509Certificate>{}</ds:X509Certificate>", cert.Base64Body);
  l.add(28, "</ds:X509Data>");
  l.add(24, "</ds:KeyInfo>");
  l.add(24, "<ds:Object>");
  l.addf(28, "<xades:QualifyingProperties xmlns:xades=\"{}\" Target=\"signature\">", kXadesNS);
  signedProperties(l, false, signingTime, cert);
  l.add(28, "</xades:QualifyingProperties>");
  l.add(24, "</ds:Object>");
  l.add(20, "</ds:Signature>");
  l.add(16, "</sac:SignatureInformation>");
  l.add(12, "</sig:UBLDocumentSignatures>");
  l.add(8, "</ext:ExtensionContent>");
  l.add(4, "</ext:UBLExtension>");
  l.add(0, "</ext:UBLExtensions>");
  return std::move(l.text());
}

// A second call changes nothing, as it finds the stub of the first. The stub's cbc:ID is the same
// text as sbc:ReferencedSignatureID in the signature block, which ties the two together, so change
// them only as a pair.
std::string ensureZatcaSignatureStub(std::string doc) {
  if (doc.find("cac:Signature") != std::string::npos) return doc;
  const std::string stub =
      "\n  <cac:Signature>"
      "\n    <cbc:ID>" QORVAN_UBL_URN
      "signature:Invoice</cbc:ID>"
      "\n    <cbc:SignatureMethod>" QORVAN_UBL_URN
      "dsig:enveloped:xades</cbc:SignatureMethod>"
      "\n  </cac:Signature>";
  if (auto at = doc.find("<cac:LegalMonetaryTotal"); at != std::string::npos) {
    // The stub takes over the indent that stood before the marker; the added line feed and two
    // spaces give the marker a new one.
    doc.insert(at, stub + "\n  ");
  } else if (auto end = doc.rfind("</Invoice>"); end != std::string::npos) {
    doc.insert(end, stub + "\n");
  } else {
    doc += stub;
  }
  return doc;
}

std::string replaceZatcaQRInXML(std::string doc, std::string_view qrText) {
  std::string_view qr = core::trim_space(qrText);
  if (qr.empty()) return doc;
  const RE2& re = zatcaQRReferencePattern();
  if (RE2::PartialMatch(doc, re)) {
    // Groups 1 and 3 of the pattern put back what surrounds the content. RE2 reads a backslash in
    // a rewrite as an escape, so one in the QR text is doubled to come out as itself. It takes a
    // single digit after the backslash, so a QR text that begins with a digit does not run into
    // "\1".
    std::string rewrite = "\\1";
    for (char c : qr) {
      if (c == '\\') rewrite += '\\';
      rewrite += c;
    }
    rewrite += "\\3";
    RE2::GlobalReplace(&doc, re, rewrite);
    return doc;
  }
  std::string ref = fmt::format(
      "\n  <cac:AdditionalDocumentReference>"
      "\n    <cbc:ID>QR</cbc:ID>"
      "\n    <cac:Attachment>"
      "\n      <cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\">{}</cbc:EmbeddedDocumentBinaryObject>"
      "\n    </cac:Attachment>"
      "\n  </cac:AdditionalDocumentReference>",
      qr);
  // The order of this list decides, not the order in the document: with a supplier party and a tax
  // total present, the reference goes before the supplier party. The leading "<" keeps a marker
  // from matching the cac:Signature named in the signature block's XPath.
  for (std::string_view marker : {"<cac:AccountingSupplierParty", "<cac:Signature", "<cac:TaxTotal", "</Invoice>"}) {
    if (auto at = doc.find(marker); at != std::string::npos) {
      doc.insert(at, ref + "\n  ");
      return doc;
    }
  }
  doc += ref;
  return doc;
}

ZatcaSignedInvoice signZatcaSimplifiedUBLWithKey(std::string_view doc, std::string_view invoiceHash,
                                                 const ZatcaCertDetails* cert, const ZatcaPrivateKey* key,
                                                 const ZatcaSignOptions& opts) {
  if (!cert || !key) throw core::Error::coded(codes::kZatcaSignMaterialMissing);
  // The stub and the line ends are settled before hashing, so that a hash computed here belongs to
  // the text the block is then put into.
  std::string text = lfOnly(ensureZatcaSignatureStub(std::string(doc)));
  // A hash given by the caller is used as it stands and must belong to this document; only a blank
  // one is computed.
  std::string hash = core::trim_space(invoiceHash).empty() ? computeZatcaInvoiceHash(text) : std::string(invoiceHash);
  std::string signingTime = zatcaTimeText(opts.SigningTime.is_zero() ? zatcaNowUTC() : opts.SigningTime);
  std::string signature = SignZatcaInvoiceHash(hash, key);
  std::string block = buildZatcaUBLExtensions(hash, signature, signingTime, *cert);
  re2::StringPiece root;
  if (!zatcaRootStartPattern().Match(text, 0, text.size(), RE2::UNANCHORED, &root, 1)) {
    throw core::Error::coded(codes::kZatcaUblRootMissing);
  }
  // The one submatch asked for is the whole match, so offset plus length is the place just behind
  // the root's start tag: a match at 39 of length 100 inserts at 139. root points into text and
  // must not be used after the insert.
  text.insert(size_t(root.data() - text.data()) + root.size(), block);
  std::string qr;
  // Only a core::Error is absorbed; another exception still ends the signing.
  try {
    qr = BuildZatcaPhase2QR(opts.SellerName, opts.SellerVAT, opts.Timestamp, opts.IssueTime, opts.NetTotal,
                            opts.VATTotal, hash, signature, cert);
  } catch (const core::Error&) {
    // Signed all the same: the document keeps the QR reference it had.
    qr.clear();
  }
  if (!qr.empty()) text = replaceZatcaQRInXML(std::move(text), qr);
  ZatcaSignedInvoice out;
  // Taken before the move below, after which the content of text is unspecified.
  out.UblBytes = text.size();
  out.XML = std::move(text);
  out.InvoiceHash = std::move(hash);
  out.SignatureValue = std::move(signature);
  out.SigningTime = std::move(signingTime);
  out.Phase2QR = std::move(qr);
  return out;
}

ZatcaSignedInvoice SignZatcaSimplifiedUBL(std::string_view doc, std::string_view invoiceHash, std::string_view certText,
                                          std::string_view keyMaterial, const ZatcaSignOptions& opts) {
  // The certificate is read first, so its error is the one reported when the key is bad too. Both
  // live until the signing returns, and the result holds no pointer to them.
  ZatcaCertDetails cert = ParseZatcaCertificate(certText);
  ZatcaPrivateKey key = LoadZatcaPrivateKey(keyMaterial);
  return signZatcaSimplifiedUBLWithKey(doc, invoiceHash, &cert, &key, opts);
}

}  // namespace qorvan::einvoice
