#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/env.hpp"
#include "core/error.hpp"
#include "einvoice/der.hpp"
#include "einvoice/zatca_cert.hpp"
#include "einvoice/zatca_csid.hpp"
#include "einvoice/zatca_key.hpp"
#include "material.hpp"
#include "support/error_text.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice {
namespace {

using testing::readFile;
using testing::run;
using testing::TempDir;
using testing::writeFile;

std::string b64(std::string_view s) {
  return security::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// One secp256k1 key in every encoding, and its certificate, made by openssl.
class ZatcaMaterial : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    kp_ = testing::makeKeyPair(*dir_, "seller", "/C=SA/O=Example Org/CN=Issuing CA");
    const auto& d = *dir_;
    run("openssl pkcs8 -topk8 -nocrypt -in " + kp_.key.string() + " -out " + (d / "pkcs8.pem").string());
    run("openssl pkcs8 -topk8 -nocrypt -outform DER -in " + kp_.key.string() + " -out " + (d / "pkcs8.der").string());
    run("openssl ec -outform DER -in " + kp_.key.string() + " -out " + (d / "sec1.der").string());
    run("openssl pkey -pubout -outform DER -in " + kp_.key.string() + " -out " + (d / "pub.der").string());
    run("openssl x509 -outform DER -in " + kp_.cert.string() + " -out " + (d / "cert.der").string());
    run("openssl genrsa -traditional -out " + (d / "rsa.pem").string() + " 1024");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(std::string_view name) { return readFile(*dir_ / name); }
  // The raw 32-byte scalar, read by OpenSSL itself.
  static std::string rawScalar() {
    std::string pem = readFile(kp_.key);
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* pk = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIGNUM* d = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pk, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
    std::string out(32, '\0');
    BN_bn2binpad(d, reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_clear_free(d);
    EVP_PKEY_free(pk);
    BIO_free(bio);
    return out;
  }
  static std::string opensslSerialDecimal() {
    std::string line = run("openssl x509 -noout -serial -in " + kp_.cert.string());
    std::string hex = line.substr(line.find('=') + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex.c_str());
    char* dec = BN_bn2dec(bn);
    std::string out = dec;
    OPENSSL_free(dec);
    BN_free(bn);
    return out;
  }

  static TempDir* dir_;
  static testing::KeyPair kp_;
};
TempDir* ZatcaMaterial::dir_ = nullptr;
testing::KeyPair ZatcaMaterial::kp_;

TEST_F(ZatcaMaterial, EveryCertificateFormGivesOneCertificate) {
  std::string pem = readFile(kp_.cert);
  std::string derB64 = b64(file("cert.der"));
  std::string multiLine;
  for (size_t i = 0; i < derB64.size(); i += 64) multiLine += derB64.substr(i, 64) + "\r\n";
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"PEM", pem},
      {"base64 DER", derB64},
      {"base64 DER over lines", multiLine},
      {"base64 of the PEM", b64(pem)},
      {"base64 of the base64 body", b64(derB64)},
  };
  std::string serial = opensslSerialDecimal();
  for (const auto& [name, text] : forms) {
    SCOPED_TRACE(name);
    ZatcaCertDetails d = ParseZatcaCertificate("  " + text + "\n");
    EXPECT_EQ(d.Base64Body, derB64);
    EXPECT_EQ(d.Hash, zatcaCertHashFromBase64Body(derB64));
    EXPECT_EQ(d.Hash.size(), 88u);
    EXPECT_TRUE(d.Hash.ends_with("=="));
    EXPECT_EQ(d.Issuer, "CN=Issuing CA, O=Example Org, C=SA");
    EXPECT_EQ(d.SerialNumber, serial);
    EXPECT_EQ(std::string(d.PublicKeyDER.begin(), d.PublicKeyDER.end()), file("pub.der"));
    EXPECT_EQ(std::string(d.DER.begin(), d.DER.end()), file("cert.der"));
  }
  // The certificate hash is over the base64 text, not the DER.
  EXPECT_EQ(zatcaCertHashFromBase64Body(derB64), b64(security::hex_encode(security::sha256(derB64))));
}

TEST_F(ZatcaMaterial, DirectIssuerReadAgreesWithTheParser) {
  auto d = ParseZatcaCertificate(readFile(kp_.cert));
  auto direct = parseZatcaCertIssuerSerial(d.DER);
  EXPECT_EQ(direct.Issuer, d.Issuer);
  EXPECT_EQ(direct.SerialNumber, d.SerialNumber);

  // Unknown attribute types are written in dotted form; the parser agrees.
  auto other = testing::makeKeyPair(*dir_, "org", "/2.5.4.97=VATSA-300000000000003/OU=Riyadh Branch/CN=Stamp");
  auto od = ParseZatcaCertificate(readFile(other.cert));
  EXPECT_EQ(od.Issuer, "CN=Stamp, OU=Riyadh Branch, 2.5.4.97=VATSA-300000000000003");
  EXPECT_EQ(parseZatcaCertIssuerSerial(od.DER).Issuer, od.Issuer);

  // A negative serial, in two's complement.
  Bytes neg = {0x02, 0x02, 0xFF, 0x38};
  der::View v(neg);
  EXPECT_EQ(der::readASN1BigInt(v), "-200");
}

TEST_F(ZatcaMaterial, CertificateErrors) {
  std::string derB64 = b64(file("cert.der"));
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"  ", "zatcaCertMissing"},
      {"-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----", "zatcaCertPemInvalid"},
      {derB64.substr(0, 8) + " " + derB64.substr(8), "zatcaCertBase64Invalid: illegal base64 data at input byte 8"},
      {b64("hello world"), "zatcaCertUnrecognized"},
      {b64(std::string("\x30\x03\x02\x01\x01", 5)),
       "zatcaCertParseFailed: asn1: structure error: tbsCertificate has tag 0x02"},
      {b64(std::string("\x30\x02\x30\x00", 4)), "zatcaCertParseFailed: asn1: truncated element"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testsupport::errorOf([&] { ParseZatcaCertificate(c.text); }), c.error) << c.text;
}

TEST_F(ZatcaMaterial, EveryKeyFormGivesOneKey) {
  std::string raw = rawScalar();
  auto cert = ParseZatcaCertificate(readFile(kp_.cert));
  // The SPKI of a secp256k1 key ends with its uncompressed point.
  Bytes point(cert.PublicKeyDER.end() - 65, cert.PublicKeyDER.end());
  const std::vector<std::pair<const char*, std::string>> forms = {
      {"SEC1 PEM", readFile(kp_.key)},
      {"PKCS#8 PEM", file("pkcs8.pem")},
      {"base64 raw", b64(raw)},
      {"base64 SEC1 DER", b64(file("sec1.der"))},
      {"base64 PKCS#8 DER", b64(file("pkcs8.der"))},
      {"key file path", kp_.key.string()},
  };
  for (const auto& [name, text] : forms) {
    SCOPED_TRACE(name);
    ZatcaPrivateKey key = LoadZatcaPrivateKey(text);
    EXPECT_EQ(std::string(key.scalar().begin(), key.scalar().end()), raw);
    EXPECT_EQ(key.publicPoint(), point);
  }
}

TEST_F(ZatcaMaterial, KeyErrors) {
  core::env::ScopedSet unsetPath("QORVAN_ZATCA_PRIVATE_KEY_PATH", std::nullopt);
  EXPECT_EQ(testsupport::errorOf([&] { LoadZatcaPrivateKey(file("rsa.pem")); }),
            "zatcaPrivateKeyUnsupportedPEM:RSA PRIVATE KEY");
  EXPECT_EQ(testsupport::errorOf([&] { LoadZatcaPrivateKey(" "); }), "zatcaPrivateKeyMissing");
  std::string missing = (*dir_ / "no-such-key.pem").string();
  EXPECT_EQ(testsupport::errorOf([&] { LoadZatcaPrivateKey(missing); }), "zatcaPrivateKeyInvalid");
  {
    core::env::ScopedSet path("QORVAN_ZATCA_PRIVATE_KEY_PATH", " " + missing + " ");
    EXPECT_EQ(testsupport::errorOf([&] { LoadZatcaPrivateKey(""); }),
              "zatcaPrivateKeyReadFailed: open " + missing + ": No such file or directory");
  }
  {
    core::env::ScopedSet path("QORVAN_ZATCA_PRIVATE_KEY_PATH", kp_.key.string());
    EXPECT_EQ(LoadZatcaPrivateKey("").publicPoint(), LoadZatcaPrivateKey(readFile(kp_.key)).publicPoint());
  }
  // SEC1 with empty key octets, and a SEC1 that is no structure.
  EXPECT_EQ(testsupport::errorOf([&] { parseSecp256k1PrivateKey(b64(std::string("\x30\x05\x02\x01\x01\x04\x00", 7))); }),
            "zatcaPrivateKeyEmpty");
  EXPECT_EQ(testsupport::errorOf([&] { parseSecp256k1PrivateKey(b64(std::string("\x30\x03\x02\x01\x01", 5))); }),
            "zatcaPrivateKeySEC1Invalid: asn1: truncated element");
  EXPECT_EQ(testsupport::errorOf(
                [&] { parseSecp256k1PrivateKey("-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----"); }),
            "asn1: truncated element");
}

TEST(ZatcaSigning, PublishedDeterministicVector) {
  // secp256k1, private key 1, message "Satoshi Nakamoto" (RFC 6979 with
  // HMAC-SHA256, low S).
  std::array<uint8_t, 32> one{};
  one[31] = 1;
  ZatcaPrivateKey key(one);
  Bytes sig = zatcaSignDigest(security::sha256(std::string_view("Satoshi Nakamoto")), key);
  der::View v(sig);
  der::View seq = der::expect(v, der::kSequence, "sig").content;
  auto r = der::expect(seq, der::kInteger, "r").content;
  auto s = der::expect(seq, der::kInteger, "s").content;
  EXPECT_EQ(security::hex_encode(r).substr(r.size() == 33 ? 2 : 0),
            "934b1ea10a4b3c1757e2b0c017d0b6143ce3c9a7e6a4a49860d7a6ab210ee3d8");
  EXPECT_EQ(security::hex_encode(s), "2442ce9d2b916064108014783e923ec36b49743e2ffa1c4496f01a512aafd9e5");
}

TEST_F(ZatcaMaterial, SignedHashVerifiesWithOpenssl) {
  ZatcaPrivateKey key = LoadZatcaPrivateKey(readFile(kp_.key));
  auto hashBytes = security::sha256(std::string_view("an invoice's canonical text"));
  std::string hash = security::base64_encode(hashBytes);
  std::string sig = SignZatcaInvoiceHash(hash, &key);
  EXPECT_EQ(SignZatcaInvoiceHash(" " + hash + " ", &key), sig);

  auto der = security::base64_decode(sig);
  ASSERT_TRUE(der);
  der::View v(*der);
  der::View seq = der::expect(v, der::kSequence, "sig").content;
  der::expect(seq, der::kInteger, "r");
  auto s = der::expect(seq, der::kInteger, "s").content;
  // Half the group order, rounded down.
  const std::string halfOrder = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
  std::string sHex = security::hex_encode(s);
  sHex = std::string(64 - sHex.size(), '0') + sHex;
  EXPECT_LE(sHex, halfOrder);

  writeFile(*dir_ / "hash.bin", std::string_view(reinterpret_cast<const char*>(hashBytes.data()), 32));
  writeFile(*dir_ / "sig.der", std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
  run("openssl pkey -pubout -in " + kp_.key.string() + " -out " + (*dir_ / "pub.pem").string());
  EXPECT_EQ(testing::runStatus("openssl dgst -sha256 -verify " + (*dir_ / "pub.pem").string() + " -signature " +
                               (*dir_ / "sig.der").string() + " " + (*dir_ / "hash.bin").string()),
            0);

  EXPECT_EQ(testsupport::errorOf([&] { SignZatcaInvoiceHash(b64(std::string(31, 'x')), &key); }),
            "zatcaInvoiceHashInvalid");
  EXPECT_EQ(testsupport::errorOf([&] { SignZatcaInvoiceHash("not base64", &key); }), "zatcaInvoiceHashInvalid");
  EXPECT_EQ(testsupport::errorOf([&] { SignZatcaInvoiceHash(hash, nullptr); }), "zatcaPrivateKeyMissing");
}

TEST_F(ZatcaMaterial, CsidFile) {
  core::env::ScopedSet path("QORVAN_ZATCA_PRIVATE_KEY_PATH", "  /keys/branch.pem ");
  struct Case {
    const char* json;
    const char* token;
    const char* environment;
    const char* pem;
    const char* material;
  };
  const std::vector<Case> cases = {
      {R"({"binarySecurityToken":" T ","secret":"s","privateKeyPem":"","privateKey":" K "})", "T", "sandbox", "K", "K"},
      {R"({"environment":" Production ","privateKeyPem":" P ","privateKey":"K"})", "", "production", "P", "P"},
      {R"({"BinarySecurityToken":"T2","ENVIRONMENT":"core","other":5})", "T2", "core", "", "/keys/branch.pem"},
      {R"({"secret":null})", "", "sandbox", "", "/keys/branch.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    writeFile(*dir_ / "csid.json", c.json);
    auto creds = LoadZatcaCsid((*dir_ / "csid.json").string());
    EXPECT_EQ(creds.BinarySecurityToken, c.token);
    EXPECT_EQ(creds.Environment, c.environment);
    EXPECT_EQ(creds.PrivateKeyPEM, c.pem);
    EXPECT_EQ(creds.privateKeyMaterial(), c.material);
  }
  std::string missing = (*dir_ / "none.json").string();
  EXPECT_EQ(testsupport::errorOf([&] { LoadZatcaCsid(missing); }), "open " + missing + ": No such file or directory");
  writeFile(*dir_ / "csid.json", R"({"secret": 12})");
  EXPECT_EQ(testsupport::errorOf([&] { LoadZatcaCsid((*dir_ / "csid.json").string()); }),
            "csid " + (*dir_ / "csid.json").string() + ": member secret is not a text");
}

}  // namespace
}  // namespace qorvan::einvoice
