/*
 * Signs the sample invoice with a committed key and certificate and checks the result from
 * outside, through golden bytes, fixed line positions in the signature block and openssl commands
 * that repeat the digest and verify the signature. The QR tests decode the base64 tag-length-value
 * text with decodeTLV and compare its items. The fixture's options() copies seller, issue time and
 * totals from the input the XML was built from, so that document and QR describe the same sale.
 * Later tests take away a QR, a stub or a key, and the last one searches error texts and log lines
 * for secret values.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <map>

#include "core/env.hpp"
#include "core/error.hpp"
#include "documents.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "einvoice/zatca_cert.hpp"
#include "einvoice/zatca_csid.hpp"
#include "einvoice/zatca_key.hpp"
#include "einvoice/zatca_qr.hpp"
#include "einvoice/zatca_xades.hpp"
#include "security/crypto.hpp"
#include "support/error_text.hpp"
#include "support/log_capture.hpp"
#include "einvoice/ubl_names.hpp"

namespace qorvan::einvoice {
namespace {

using testing::readFile;
using testing::run;
using testing::writeFile;

// Each item is one tag byte, one length byte and then that many value bytes, so 01 01 53 decodes
// to tag 1 with "S". A repeated tag overwrites the earlier one, so the size checks in the tests
// count distinct tags. Text that is not base64 fails the expectation and gives an empty map.
std::map<int, std::string> decodeTLV(const std::string& qr) {
  auto bytes = security::base64_decode(qr);
  EXPECT_TRUE(bytes);
  std::map<int, std::string> out;
  for (size_t i = 0; bytes && i + 2 <= bytes->size();) {
    int tag = (*bytes)[i];
    size_t len = (*bytes)[i + 1];
    EXPECT_LE(i + 2 + len, bytes->size());
    out[tag] = std::string(bytes->begin() + long(i + 2), bytes->begin() + long(i + 2 + len));
    i += 2 + len;
  }
  return out;
}

// Keeps empty lines, so an index into the result is the line number less one. "a\n" gives two
// entries, the second one empty.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  while (true) {
    size_t nl = s.find('\n', from);
    out.push_back(s.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) return out;
    from = nl + 1;
  }
}

TEST(ZatcaQR, PhaseOneItems) {
  struct Case {
    double net, vat;
    const char* total;
    const char* tax;
  };
  // The total is the sum with two fixed decimals: 10.004 + 1.5006 = 11.5046 gives 11.50. In the
  // last case -0.001 must print as 0.00 without a minus sign.
  for (auto c :
       std::vector<Case>{{100, 15, "115.00", "15.00"}, {10.004, 1.5006, "11.50", "1.50"}, {0, -0.001, "0.00", "0.00"}}) {
    auto tlv =
        decodeTLV(BuildZatcaPhase1QR(" Seller Co ", " 300000000000003 ", "", testing::marchFifthTen(), c.net, c.vat));
    ASSERT_EQ(tlv.size(), 5u);
    // Blanks around name and VAT number are trimmed. The timestamp argument was empty, so item 3
    // comes from the issue time, converted to UTC and written without a zone mark.
    EXPECT_EQ(tlv[1], "Seller Co");
    EXPECT_EQ(tlv[2], "300000000000003");
    EXPECT_EQ(tlv[3], "2024-03-05T07:00:00");
    EXPECT_EQ(tlv[4], c.total);
    EXPECT_EQ(tlv[5], c.tax);
  }
  // A given timestamp is used, trimmed, in place of the time argument, which is unset here.
  auto given = decodeTLV(BuildZatcaPhase1QR("S", "V", "  2024-01-01T00:00:00 ", core::Time(), 1, 0));
  EXPECT_EQ(given[3], "2024-01-01T00:00:00");
  // The length field is a single byte and holds at most 255, so 300 characters must be refused
  // rather than cut.
  std::string longName(300, 'x');
  EXPECT_EQ(testsupport::errorOf([&] { BuildZatcaPhase1QR(longName, "V", "", testing::marchFifthTen(), 1, 1); }),
            "zatcaTlvTooLong:tag=1 len=300");
  // One byte in each field is enough to pass the check for missing material, so the call gets as
  // far as the length error.
  ZatcaCertDetails cert;
  cert.PublicKeyDER = {1};
  cert.CertSignature = {2};
  EXPECT_EQ(testsupport::errorOf(
                [&] { BuildZatcaPhase2QR(longName, "V", "", testing::marchFifthTen(), 1, 1, "h", "s", &cert); }),
            "zatcaTlvTooLong:tag=1 len=300");
  EXPECT_EQ(testsupport::errorOf(
                [&] { BuildZatcaPhase2QR("S", "V", "", testing::marchFifthTen(), 1, 1, "h", "s", nullptr); }),
            "zatcaCertMissing");
  // The public key is still set, so a missing certificate signature is enough for the refusal.
  cert.CertSignature.clear();
  EXPECT_EQ(testsupport::errorOf(
                [&] { BuildZatcaPhase2QR("S", "V", "", testing::marchFifthTen(), 1, 1, "h", "s", &cert); }),
            "zatcaCertQrMaterialMissing");
}

// Signing with the committed pair: the golden signed document.
class ZatcaSignedInvoiceTest : public ::testing::Test {
 protected:
  // The signing time is a fixed UTC value because it becomes part of the signed document. With the
  // current time the golden comparison could not hold.
  static ZatcaSignOptions options(const ZatcaInvoiceInput& in) {
    ZatcaSignOptions o;
    o.SigningTime = core::Time::from_civil({2024, 3, 5, 7, 0, 5, 0}, 0);
    o.SellerName = in.SellerName;
    o.SellerVAT = in.SellerVAT;
    o.IssueTime = in.IssueTime;
    o.NetTotal = in.NetTotal;
    o.VATTotal = in.VATTotal;
    return o;
  }
  // The certificate is handed to the signer as text, the key as a path. GoogleTest builds a new
  // fixture for each test, so both are set afresh.
  std::string certText = readFile(testing::dataDir() / "signing_cert.pem");
  std::string keyPath = (testing::dataDir() / "signing_key.pem").string();
};

TEST_F(ZatcaSignedInvoiceTest, GoldenSignedDocument) {
  auto in = testing::invoice388();
  auto doc = BuildZatcaSimplifiedUBL(in);
  auto signedDoc = SignZatcaSimplifiedUBL(doc.XML, doc.InvoiceHash, certText, keyPath, options(in));
  // The golden file includes the signature value, and signing twice below must give equal bytes.
  // The signature therefore has to be deterministic: a random ECDSA nonce would break both checks.
  testing::expectGolden("invoice_388_signed.xml", signedDoc.XML);
  EXPECT_EQ(signedDoc.UblBytes, signedDoc.XML.size());
  EXPECT_EQ(signedDoc.SigningTime, "2024-03-05T07:00:05");
  EXPECT_EQ(signedDoc.InvoiceHash, doc.InvoiceHash);
  // The hash does not move: the block, the stub and the QR are all excluded.
  EXPECT_EQ(computeZatcaInvoiceHash(signedDoc.XML), doc.InvoiceHash);
  // Again without a hash handed over: computed, and the same bytes.
  EXPECT_EQ(SignZatcaSimplifiedUBL(doc.XML, " ", certText, keyPath, options(in)).XML, signedDoc.XML);

  // The block directly follows the root start tag.
  size_t rootEnd = signedDoc.XML.find('>', signedDoc.XML.find("<Invoice")) + 1;
  // 19 is the length of the opening tag, and the 20 added below is the length of the closing one.
  EXPECT_EQ(signedDoc.XML.substr(rootEnd, 19), "<ext:UBLExtensions>");
  // Outside the block only the QR content changed.
  size_t blockEnd = signedDoc.XML.find("</ext:UBLExtensions>") + 20;
  // Cutting the block out of the signed text must leave the unsigned document again, apart from
  // the QR.
  std::string outside = signedDoc.XML.substr(0, rootEnd) + signedDoc.XML.substr(blockEnd);
  // The angle brackets tie the match to a complete element content. If the old QR were not found,
  // replace() would throw because the position is npos.
  std::string qrOld = ">" + in.Phase1QR + "<";
  std::string unsignedWithNewQR = doc.XML;
  unsignedWithNewQR.replace(unsignedWithNewQR.find(qrOld), qrOld.size(), ">" + signedDoc.Phase2QR + "<");
  EXPECT_EQ(outside, unsignedWithNewQR);

  auto block = lines(signedDoc.XML.substr(rootEnd, blockEnd - rootEnd));
  // Stops the test on a different layout before fixed indexes are used. They count from 0, so
  // block[26] is the 27th line and block[33] the 34th.
  ASSERT_EQ(block.size(), 66u);
  EXPECT_EQ(block[26], "                                <ds:DigestValue>" + doc.InvoiceHash + "</ds:DigestValue>");
  EXPECT_EQ(block[33],
            "                        <ds:SignatureValue>" + signedDoc.SignatureValue + "</ds:SignatureValue>");
}

TEST_F(ZatcaSignedInvoiceTest, SignedPropertiesDigestRecomputedWithOpenssl) {
  testing::TempDir dir;
  // The issuer name contains an ampersand so that its escaping becomes part of the digest under
  // test.
  auto kp = testing::makeKeyPair(dir, "amp", "/C=SA/O=Salt & Sons/CN=Issuing CA");
  auto in = testing::invoice388();
  auto doc = BuildZatcaSimplifiedUBL(in);
  auto signedDoc = SignZatcaSimplifiedUBL(doc.XML, "", readFile(kp.cert), readFile(kp.key), options(in));
  size_t rootEnd = signedDoc.XML.find('>', signedDoc.XML.find("<Invoice")) + 1;
  // This runs on to the end of the document, not just the block. The indexes still fit because
  // they count from the block's first line.
  auto block = lines(signedDoc.XML.substr(rootEnd));
  // The issuer is written in reverse order, CN first and C last, with a comma and a blank between
  // the parts.
  EXPECT_EQ(block[51],
            "                                                    <ds:X509IssuerName>CN=Issuing CA, O=Salt &amp; Sons, "
            "C=SA</ds:X509IssuerName>");
  // Lines 42 to 58 with the declarations each element carries when hashed.
  const std::string ds = " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
  std::vector<std::string> props(block.begin() + 41, block.begin() + 58);
  // The digest covers the element alone, so its text starts at the tag without indentation and
  // declares the xades prefix itself.
  props[0] = "<xades:SignedProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Id=\"xadesSignedProperties\">";
  for (int i : {6, 7, 10, 11}) {
    auto& l = props[size_t(i)];
    // The declaration goes directly behind the tag name, before any attribute: <ds:X509IssuerName>
    // becomes <ds:X509IssuerName xmlns:ds="...">.
    size_t nameEnd = l.find_first_of(" >", l.find('<'));
    l.insert(nameEnd, ds);
  }
  std::string text;
  // Lines are joined without a final newline, since one extra byte would change the digest.
  for (const auto& l : props) text += (text.empty() ? "" : "\n") + l;
  EXPECT_NE(text.find("O=Salt &amp; Sons"), std::string::npos);
  writeFile(dir / "props.xml", text);
  // With -r the digest comes first on the line, followed by the file name, so the first 64
  // characters are the hex digits.
  std::string hex = run("openssl dgst -sha256 -r " + (dir / "props.xml").string()).substr(0, 64);
  // The base64 is taken over the 64 hex characters, not over the 32 raw bytes, and so is 88
  // characters long. The invoice hash, at 44 characters, is not built this way.
  std::string expected =
      security::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hex.data()), 64));
  EXPECT_EQ(block[30], "                                <ds:DigestValue>" + expected + "</ds:DigestValue>");
}

TEST_F(ZatcaSignedInvoiceTest, PhaseTwoQR) {
  testing::TempDir dir;
  auto in = testing::invoice388();
  auto doc = BuildZatcaSimplifiedUBL(in);
  auto signedDoc = SignZatcaSimplifiedUBL(doc.XML, doc.InvoiceHash, certText, keyPath, options(in));
  auto cert = ParseZatcaCertificate(certText);
  auto tlv = decodeTLV(signedDoc.Phase2QR);
  ASSERT_EQ(tlv.size(), 9u);
  // The QR holds the raw name. The escaping seen in the XML must not reach it.
  EXPECT_EQ(tlv[1], "O'Brien & Co");
  EXPECT_EQ(tlv[3], "2024-03-05T07:00:00");
  // The QR gets only net and VAT, and the total is a cent above what their rounded values suggest.
  // The sum must therefore be made before rounding.
  EXPECT_EQ(tlv[4], "115.01");
  EXPECT_EQ(tlv[5], "15.00");
  EXPECT_EQ(tlv[6], doc.InvoiceHash);
  EXPECT_EQ(tlv[7], signedDoc.SignatureValue);
  // Items 8 and 9 are raw bytes, while 6 and 7 hold base64 text.
  EXPECT_EQ(tlv[8], std::string(cert.PublicKeyDER.begin(), cert.PublicKeyDER.end()));
  EXPECT_EQ(tlv[9], std::string(cert.CertSignature.begin(), cert.CertSignature.end()));
  run("openssl x509 -pubkey -noout -in " + (testing::dataDir() / "signing_cert.pem").string() + " > " +
      (dir / "pub.pem").string());
  EXPECT_EQ(tlv[8], run("openssl pkey -pubin -outform DER -in " + (dir / "pub.pem").string()));
  // Tag 9 is the certificate's own signature as OpenSSL reads it.
  const unsigned char* p = cert.DER.data();
  // d2i_X509 moves the pointer it is given, hence the separate variable p.
  X509* x = d2i_X509(nullptr, &p, long(cert.DER.size()));
  ASSERT_NE(x, nullptr);
  const ASN1_BIT_STRING* certSig = nullptr;
  // The signature pointer belongs to x, so x may be freed only after the comparison.
  X509_get0_signature(&certSig, nullptr, x);
  EXPECT_EQ(tlv[9], std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(certSig)),
                                size_t(ASN1_STRING_length(certSig))));
  X509_free(x);

  auto hashBytes = security::base64_decode(tlv[6]);
  auto sigBytes = security::base64_decode(tlv[7]);
  ASSERT_TRUE(hashBytes && sigBytes);
  writeFile(dir / "hash.bin", std::string(hashBytes->begin(), hashBytes->end()));
  writeFile(dir / "sig.der", std::string(sigBytes->begin(), sigBytes->end()));
  // The signed message is the 32-byte invoice hash, not the XML. The -sha256 option hashes those
  // bytes once more before the signature is verified.
  EXPECT_EQ(testing::runStatus("openssl dgst -sha256 -verify " + (dir / "pub.pem").string() + " -signature " +
                               (dir / "sig.der").string() + " " + (dir / "hash.bin").string()),
            0);
}

TEST_F(ZatcaSignedInvoiceTest, StubQRAndMissingMaterial) {
  auto cert = ParseZatcaCertificate(certText);
  auto key = LoadZatcaPrivateKey(keyPath);
  auto in = testing::invoice388();
  // Without a phase-1 QR the builder leaves out the QR reference, so the signer has to insert one.
  in.Phase1QR = "";
  std::string xml = BuildZatcaSimplifiedUBL(in).XML;
  // Without a QR reference a new one stands before the supplier.
  auto s = signZatcaSimplifiedUBLWithKey(xml, "", &cert, &key, options(in));
  EXPECT_NE(s.XML.find(
                "  </cac:AdditionalDocumentReference>\n  \n  <cac:AdditionalDocumentReference>\n    <cbc:ID>QR</cbc:ID>"
                "\n    <cac:Attachment>\n      <cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\">" +
                s.Phase2QR +
                "</cbc:EmbeddedDocumentBinaryObject>\n    </cac:Attachment>\n"
                "  </cac:AdditionalDocumentReference>\n  <cac:AccountingSupplierParty>"),
            std::string::npos);

  // Without a signature stub one goes before the totals.
  std::string noStub = xml;
  // The cut starts at the newline before the element and ends after its closing tag, which is 16
  // characters long, so no empty line stays behind.
  size_t a = noStub.find("\n  <cac:Signature>");
  size_t b = noStub.find("</cac:Signature>") + 16;
  noStub.erase(a, b - a);
  size_t totals = noStub.find("<cac:LegalMonetaryTotal");
  // The expected text starts at the newline before the totals element. That newline and two blanks
  // of indentation come before the tag, hence totals - 3.
  EXPECT_EQ(ensureZatcaSignatureStub(noStub).find(
                "\n  \n  <cac:Signature>\n    <cbc:ID>" QORVAN_UBL_URN "signature:Invoice</cbc:ID>\n"
                "    <cbc:SignatureMethod>" QORVAN_UBL_URN "dsig:enveloped:xades</cbc:SignatureMethod>\n"
                "  </cac:Signature>\n  <cac:LegalMonetaryTotal>"),
            totals - 3);
  // With no totals element, the stub goes before the closing root tag.
  EXPECT_EQ(ensureZatcaSignatureStub("<Invoice>\n</Invoice>"),
            "<Invoice>\n\n  <cac:Signature>\n    <cbc:ID>" QORVAN_UBL_URN
            "signature:Invoice</cbc:ID>\n"
            "    <cbc:SignatureMethod>" QORVAN_UBL_URN
            "dsig:enveloped:xades</cbc:SignatureMethod>\n"
            "  </cac:Signature>\n</Invoice>");

  // No public key in the certificate: signed, the phase-1 QR kept.
  auto withQR = BuildZatcaSimplifiedUBL(testing::invoice388());
  // The changed certificate is a copy, because the original is needed again further down.
  auto noKeyCert = cert;
  noKeyCert.PublicKeyDER.clear();
  auto kept = signZatcaSimplifiedUBLWithKey(withQR.XML, withQR.InvoiceHash, &noKeyCert, &key, options(in));
  EXPECT_EQ(kept.Phase2QR, "");
  EXPECT_NE(kept.XML.find(">UEhBU0UxUVI=</cbc:EmbeddedDocumentBinaryObject>"), std::string::npos);
  EXPECT_NE(kept.XML.find("<ds:SignatureValue>" + kept.SignatureValue + "</ds:SignatureValue>"), std::string::npos);

  EXPECT_EQ(testsupport::errorOf([&] { signZatcaSimplifiedUBLWithKey(xml, "", nullptr, &key, options(in)); }),
            "zatcaSignMaterialMissing");
  EXPECT_EQ(testsupport::errorOf([&] { signZatcaSimplifiedUBLWithKey(xml, "", &cert, nullptr, options(in)); }),
            "zatcaSignMaterialMissing");
  EXPECT_EQ(testsupport::errorOf([&] { signZatcaSimplifiedUBLWithKey("<Other/>", "", &cert, &key, options(in)); }),
            "zatcaUblRootMissing");
  // Eight base64 characters cannot hold a 32-byte digest, so a hash handed over is checked before
  // it is used.
  EXPECT_EQ(testsupport::errorOf([&] { signZatcaSimplifiedUBLWithKey(xml, "c2hvcnQ=", &cert, &key, options(in)); }),
            "zatcaInvoiceHashInvalid");
  EXPECT_EQ(testsupport::errorOf([&] { SignZatcaSimplifiedUBL(xml, "", "", keyPath, options(in)); }),
            "zatcaCertMissing");
}

// No failure carries key bytes or the CSID secret into an error text or a
// log line.
TEST_F(ZatcaSignedInvoiceTest, SecretsStayOut) {
  testing::TempDir dir;
  // The capture starts before the first failing call, so it covers the log lines of all of them.
  testsupport::LogCapture logs;
  std::string keyPem = readFile(keyPath);
  // The first 64 characters after the PEM header line, used both as bad input and as text to
  // search for.
  auto sec1Body = keyPem.substr(keyPem.find('\n') + 1, 64);
  const std::string secret = "Zs3cr3t-Value-9f8e7d";
  std::vector<std::string> errors;
  // Errors are kept in call order, and errors[0] below relies on the broken bad.json being loaded
  // first.
  auto collect = [&](const std::function<void()>& fn) { errors.push_back(testsupport::errorOf(fn)); };

  writeFile(dir / "bad.json", "{\"secret\":\"" + secret + "\",\"privateKeyPem\":\"" + sec1Body + "\" oops");
  collect([&] { LoadZatcaCsid((dir / "bad.json").string()); });
  writeFile(dir / "bad2.json", "{\"secret\":\"" + secret + "\",\"binarySecurityToken\": tru");
  collect([&] { LoadZatcaCsid((dir / "bad2.json").string()); });
  // This file is valid JSON, but the secret is an array. It exercises the wrong-type error rather
  // than the syntax error.
  writeFile(dir / "bad3.json", "{\"secret\":[\"" + secret + "\"]}");
  collect([&] { LoadZatcaCsid((dir / "bad3.json").string()); });
  // Damaged keys in each encoding.
  collect([&] { LoadZatcaPrivateKey(sec1Body.substr(0, 40) + "@@"); });
  collect([&] { LoadZatcaPrivateKey(sec1Body.substr(0, 60)); });
  std::string cutPem = keyPem;
  // Both labels are changed, so the BEGIN and END lines still match each other and only the key
  // type is wrong.
  cutPem.replace(cutPem.find("EC PRIVATE KEY"), 14, "DSA PRIVATE KEY");
  cutPem.replace(cutPem.rfind("EC PRIVATE KEY"), 14, "DSA PRIVATE KEY");
  collect([&] { LoadZatcaPrivateKey(cutPem); });
  // Here the damaged key text itself stands where a path is expected, so a message quoting that
  // argument would reveal it.
  collect([&] { SignZatcaSimplifiedUBL("<x/>", "", certText, sec1Body + "A", options(testing::invoice388())); });
  collect([&] { SignZatcaSimplifiedUBL("<x/>", "", certText, keyPath, options(testing::invoice388())); });

  auto key = LoadZatcaPrivateKey(keyPath);
  // The private number is searched for in hex and base64 too, as a message could print it in
  // another form than the file does.
  std::string scalarHex = security::hex_encode(key.scalar());
  std::string scalarB64 = security::base64_encode(key.scalar());
  for (const auto& e : errors) {
    SCOPED_TRACE(e);
    EXPECT_EQ(e.find(secret), std::string::npos);
    // Searching for the first 16 characters also catches a message that quotes only the start of
    // the key.
    EXPECT_EQ(e.find(sec1Body.substr(0, 16)), std::string::npos);
    EXPECT_EQ(e.find(scalarHex.substr(0, 16)), std::string::npos);
    EXPECT_EQ(e.find(scalarB64.substr(0, 16)), std::string::npos);
  }
  // The message gives a byte position instead of quoting the text around it.
  EXPECT_NE(errors[0].find(": invalid JSON at byte "), std::string::npos) << errors[0];
  for (const auto& l : logs.lines()) {
    EXPECT_EQ(l.find(secret), std::string::npos) << l;
    EXPECT_EQ(l.find(sec1Body.substr(0, 16)), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace qorvan::einvoice
