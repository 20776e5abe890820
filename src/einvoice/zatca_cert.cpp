/*
 * Brings a certificate in any of its accepted wrappings to one DER and one base64 body, then takes
 * out the values signing needs. Public key and signature come from a direct walk over the DER;
 * issuer and serial come from OpenSSL when it can parse the certificate and from a similar walk
 * when it cannot. Both routes use one label table and one formatter, so labels and attribute order
 * match.
 */
#include "einvoice/zatca_cert.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "core/error.hpp"
#include "core/text.hpp"
#include "einvoice/der.hpp"
#include "einvoice/zatca_constants.hpp"
#include "security/crypto.hpp"
#include "einvoice/codes.hpp"

namespace qorvan::einvoice {

namespace {

constexpr std::string_view kCertBegin = "-----BEGIN CERTIFICATE-----";

std::string withoutLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

Bytes derFromPem(std::string_view text) {
  auto block = der::firstPemBlock(text);
  if (!block || block->bytes.empty()) throw core::Error::coded(codes::kZatcaCertPemInvalid);
  return std::move(block->bytes);
}

using Attribute = std::pair<std::string, std::string>;

// Last encoded attribute first, joined by ", "; values as they are.
std::string formatZatcaDN(std::vector<Attribute> attrs) {
  std::reverse(attrs.begin(), attrs.end());
  std::string out;
  for (const auto& [label, value] : attrs) {
    if (!out.empty()) out += ", ";
    out += label;
    out += '=';
    out += value;
  }
  return out;
}

// The plain text of a directory string value.
std::string attributeText(const der::Element& v) {
  std::string out;
  if (v.tag == 0x1e) {  // BMPString: UTF-16 big-endian
    // An odd last byte is left out. A surrogate pair makes one character: D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600; a half without its partner is passed on as it is.
    for (size_t i = 0; i + 1 < v.content.size(); i += 2) {
      char32_t u = char32_t(v.content[i] << 8 | v.content[i + 1]);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < v.content.size()) {
        char32_t lo = char32_t(v.content[i + 2] << 8 | v.content[i + 3]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      core::text::append_utf8(out, u);
    }
    return out;
  }
  if (v.tag == 0x1c) {  // UniversalString: UCS-4 big-endian
    for (size_t i = 0; i + 3 < v.content.size(); i += 4) {
      core::text::append_utf8(out, char32_t(v.content[i]) << 24 | char32_t(v.content[i + 1]) << 16 |
                                       char32_t(v.content[i + 2]) << 8 | char32_t(v.content[i + 3]));
    }
    return out;
  }
  // Bytes of any other string type are copied unconverted; for UTF8String and PrintableString they
  // are already UTF-8.
  return std::string(v.content.begin(), v.content.end());
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// BN_bn2dec allocates the text, so it is copied and then freed with OPENSSL_free, which accepts
// null. A failed conversion gives an empty serial, not an error.
std::string serialText(const ASN1_INTEGER* serial) {
  std::unique_ptr<BIGNUM, BnFree> bn(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!bn) return "";
  char* dec = BN_bn2dec(bn.get());
  std::string out = dec ? dec : "";
  OPENSSL_free(dec);
  return out;
}

std::string issuerText(const X509_NAME* name) {
  std::vector<Attribute> attrs;
  int n = X509_NAME_entry_count(name);
  for (int i = 0; i < n; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    char oid[128];
    // The last argument asks for the dotted form, so labels come from oidDNLabel and not from
    // OpenSSL's own names. The return value is the length needed, which may exceed the buffer;
    // such an identifier gets an empty label.
    int len = OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
    if (len < 0 || size_t(len) >= sizeof oid) len = 0;
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
    unsigned char* utf8 = nullptr;
    int ulen = ASN1_STRING_to_UTF8(&utf8, v);
    std::string value = ulen >= 0 ? std::string(reinterpret_cast<char*>(utf8), size_t(ulen)) : std::string();
    OPENSSL_free(utf8);
    attrs.emplace_back(oidDNLabel(std::string_view(oid, size_t(len))), std::move(value));
  }
  return formatZatcaDN(std::move(attrs));
}

// The content of the to-be-signed part, past the explicit version.
der::View tbsFields(const Bytes& certDER) {
  // The result is a view into certDER, which must outlive it. The version, tag 0xA0, is absent
  // from version 1 certificates; skipping it here lets callers count on the serial number coming
  // first.
  der::View in(certDER);
  der::Element cert = der::expect(in, der::kSequence, "certificate");
  der::View body = cert.content;
  der::Element tbs = der::expect(body, der::kSequence, "tbsCertificate");
  if (tbs.content.empty()) throw core::Error("empty tbs");
  der::View fields = tbs.content;
  if (fields[0] == 0xA0) der::readASN1(fields);
  return fields;
}

}  // namespace

std::string oidDNLabel(std::string_view oid) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"2.5.4.3", "CN"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.5", "SERIALNUMBER"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.2.840.113549.1.9.1", "E"},
  };
  for (const auto& [o, l] : kLabels) {
    if (o == oid) return std::string(l);
  }
  return std::string(oid);
}

ZatcaNormalizedCert NormalizeZatcaCertificate(std::string_view text) {
  std::string_view t = core::trim_space(text);
  if (t.empty()) throw core::Error::coded(codes::kZatcaCertMissing);
  Bytes derBytes;
  if (t.find(kCertBegin) != std::string_view::npos) {
    derBytes = derFromPem(t);
  } else {
    std::string why;
    auto decoded = der::decodeBase64(withoutLineBreaks(t), &why);
    if (!decoded) throw core::Error("zatcaCertBase64Invalid: " + why);
    // 0x30 is the DER SEQUENCE tag and tells the forms apart: the dashes of PEM are 0x2D, and the
    // base64 of such a DER starts with M, 0x4D. At most one more layer is undone below.
    if (!decoded->empty() && (*decoded)[0] == 0x30) {
      derBytes = std::move(*decoded);
    } else {
      std::string inner(decoded->begin(), decoded->end());
      std::string_view s = core::trim_space(inner);
      if (s.find(kCertBegin) != std::string_view::npos) {
        derBytes = derFromPem(s);
      } else {
        auto again = der::decodeBase64(withoutLineBreaks(s));
        if (!again || again->empty() || (*again)[0] != 0x30) throw core::Error::coded(codes::kZatcaCertUnrecognized);
        derBytes = std::move(*again);
      }
    }
  }
  ZatcaNormalizedCert out;
  // Encoded afresh from the DER, so each input form yields the same body and with it the same
  // hash. It has to run before the move below empties derBytes.
  out.Base64Body = security::base64_encode(derBytes);
  out.DER = std::move(derBytes);
  return out;
}

// Hashes the base64 text, not the DER bytes: 64 hex digits, encoded again, make the 88 characters.
std::string zatcaCertHashFromBase64Body(std::string_view body) { return base64HexSHA256(body); }

// Each read advances its view, so the order follows the certificate: to-be-signed part, algorithm,
// signature. The first is then walked again by itself, passing five fields to reach the key.
ZatcaSPKIAndSignature extractZatcaSPKIAndCertSignature(const Bytes& certDER) {
  der::View in(certDER);
  der::Element cert = der::expect(in, der::kSequence, "certificate");
  der::View body = cert.content;
  der::expect(body, der::kSequence, "tbsCertificate");
  der::readASN1(body);  // signature algorithm
  der::Element sig = der::expect(body, der::kBitString, "signatureValue");
  if (sig.content.empty()) throw core::Error("asn1: empty bit string");
  der::View fields = tbsFields(certDER);
  for (int i = 0; i < 5; ++i) der::readASN1(fields);  // serial, algorithm, issuer, validity, subject
  der::Element spki = der::readASN1(fields);
  if (spki.content.empty()) throw core::Error("empty spki");
  ZatcaSPKIAndSignature out;
  out.PublicKeyDER.assign(spki.whole.begin(), spki.whole.end());
  // The first content byte of a BIT STRING counts its unused bits and is not part of the
  // signature; the test for empty content above keeps this step within range.
  out.CertSignature.assign(sig.content.begin() + 1, sig.content.end());
  return out;
}

std::string parseDN(const Bytes& nameDER) {
  der::View in(nameDER);
  der::Element name = der::expect(in, der::kSequence, "name");
  std::vector<Attribute> attrs;
  der::View rdns = name.content;
  while (!rdns.empty()) {
    // The attributes of a set that holds several are listed one after another like the rest, so
    // the set boundaries leave no trace in the text.
    der::View set = der::expect(rdns, der::kSet, "relative distinguished name").content;
    while (!set.empty()) {
      der::View atv = der::expect(set, der::kSequence, "attribute").content;
      der::Element oid = der::expect(atv, der::kOid, "attribute type");
      der::Element value = der::readASN1(atv);
      attrs.emplace_back(oidDNLabel(der::oidText(oid.content)), attributeText(value));
    }
  }
  return formatZatcaDN(std::move(attrs));
}

ZatcaIssuerSerial parseZatcaCertIssuerSerial(const Bytes& certDER) {
  der::View fields = tbsFields(certDER);
  ZatcaIssuerSerial out;
  out.SerialNumber = der::readASN1BigInt(fields);
  der::readASN1(fields);  // signature algorithm
  der::Element issuer = der::expect(fields, der::kSequence, "issuer");
  out.Issuer = parseDN(Bytes(issuer.whole.begin(), issuer.whole.end()));
  return out;
}

ZatcaCertDetails ParseZatcaCertificate(std::string_view text) {
  ZatcaNormalizedCert norm = NormalizeZatcaCertificate(text);
  ZatcaCertDetails d;
  d.Hash = zatcaCertHashFromBase64Body(norm.Base64Body);
  try {
    auto walk = extractZatcaSPKIAndCertSignature(norm.DER);
    d.PublicKeyDER = std::move(walk.PublicKeyDER);
    d.CertSignature = std::move(walk.CertSignature);
  } catch (const core::Error& e) {
    throw core::Error("zatcaCertParseFailed: ", e);
  }
  // d2i_X509 moves the pointer it is given, so it gets a separate one to advance.
  const unsigned char* p = norm.DER.data();
  std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, long(norm.DER.size())));
  if (x) {
    d.Issuer = issuerText(X509_get_issuer_name(x.get()));
    d.SerialNumber = serialText(X509_get0_serialNumber(x.get()));
  } else {
    // The failed parse left entries in the thread's OpenSSL error queue; without clearing, a later
    // unrelated call could report them.
    ERR_clear_error();
    try {
      auto is = parseZatcaCertIssuerSerial(norm.DER);
      d.Issuer = std::move(is.Issuer);
      d.SerialNumber = std::move(is.SerialNumber);
    } catch (const core::Error& e) {
      throw core::Error("zatcaCertParseFailed: ", e);
    }
  }
  // Moved last, as the hash and both routes above read norm.
  d.Base64Body = std::move(norm.Base64Body);
  d.DER = std::move(norm.DER);
  return d;
}

}  // namespace qorvan::einvoice
