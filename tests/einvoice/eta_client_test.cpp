#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <charconv>
#include <chrono>
#include <mutex>

#include "core/error.hpp"
#include "einvoice/eta_client.hpp"
#include "eta_material.hpp"
#include "security/crypto.hpp"
#include "support/authority_standin.hpp"
#include "support/log_capture.hpp"

using namespace qorvan;
using namespace qorvan::einvoice;
using core::env::ScopedSet;
using testsupport::StandinReply;
using testsupport::StandinRequest;
namespace et = qorvan::einvoice::testing;

namespace {

const std::string kClientID = "client-id-1";
const std::string kSecret = "client-secret-XYZ";

// The canonical text as the authority computes it: from the received
// document, members in the order they arrived.
void canonical(const nlohmann::ordered_json& v, std::string& out) {
  auto quoted = [&](const std::string& s) {
    out += '"';
    for (char c : s) {
      if (c == '"') out += '\\';
      out += c;
    }
    out += '"';
  };
  if (v.is_object()) {
    for (const auto& [k, val] : v.items()) {
      std::string name = k;
      for (auto& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
      quoted(name);
      if (val.is_array()) {
        for (const auto& el : val) {
          quoted(name);
          canonical(el, out);
        }
      } else {
        canonical(val, out);
      }
    }
  } else if (v.is_string()) {
    quoted(v.get<std::string>());
  } else if (v.is_number_integer()) {
    quoted(std::to_string(v.get<int64_t>()));
  } else if (v.is_number_float()) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
    quoted(std::string(buf, r.ptr));
  }
}

// The ETA identity service and invoicing API in one stand-in: it checks the
// client's Basic credentials and form, the Bearer token it issued and the
// path, and answers as scripted.
struct ETAStandin {
  StandinReply tokenReply{200, ""};  // empty body: a fresh token
  StandinReply submitReply{202, R"({"submissionId":"SUB-1"})"};
  std::mutex mu;
  std::vector<std::string> faults;
  std::string issued;
  nlohmann::ordered_json lastDocument;
  std::string lastBody;

  StandinReply handle(const StandinRequest& r) {
    std::lock_guard lk(mu);
    auto fault = [&](std::string what) {
      faults.push_back(what);
      return StandinReply{418, "stand-in: " + what};
    };
    if (r.method != "POST") return fault("method " + r.method);
    if (r.target == "/connect/token") {
      if (r.header("authorization") != "Basic " + et::base64Of(kClientID + ":" + kSecret))
        return fault("basic credentials");
      if (r.header("content-type") != "application/x-www-form-urlencoded") return fault("form type");
      if (r.body != "grant_type=client_credentials&scope=InvoicingAPI") return fault("form " + r.body);
      if (!tokenReply.body.empty() || tokenReply.status != 200) return tokenReply;
      issued = "tok-" + std::to_string(faults.size()) + "-" + std::to_string(r.body.size()) + "-A9";
      return {200, nlohmann::json{{"access_token", issued}, {"token_type", "Bearer"}}.dump()};
    }
    if (r.target != "/api/v1.0/documentsubmissions") return fault("path " + r.target);
    if (issued.empty() || r.header("authorization") != "Bearer " + issued) return fault("bearer");
    if (r.header("content-type") != "application/json") return fault("json type");
    lastBody = r.body;
    auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body["documents"].is_array() || body["documents"].size() != 1) return fault("body");
    lastDocument = body["documents"][0];
    return submitReply;
  }
};

class ETAClientTest : public ::testing::Test {
 public:
  void SetUp() override {
    material = et::makeRSAMaterial(dir, "seller");
    creds.ClientID = " " + kClientID + " ";
    creds.ClientSecret = kSecret;
    creds.CertPath = material.pem.string();
    doc.UUID = "uuid-0001";
    doc.InternalID = "INV-9";
    doc.IssuedAt = core::Time::from_civil({2025, 3, 1, 12, 0, 0, 0}, 7200);
    doc.IssuerName = "Nile <Trading> & Sons";
    doc.IssuerID = "100200300";
    doc.NetTotal = 100;
    doc.TaxTotal = 14;
    doc.Lines = {{"Widget", 2, 50, 100, 14, 114, 14, "ITEM-7"}};
  }
  ETASubmitResult submit(core::Context ctx = core::Context::background()) { return SubmitETA(ctx, creds, doc); }
  // Everything a result can carry, for the secrets check.
  static std::string all(const ETASubmitResult& r) { return r.Status + r.Code + r.Detail + r.SubmissionID + r.DocHash; }

  et::TempDir dir;
  et::RSAMaterial material;
  ETAStandin eta;
  testsupport::AuthorityStandin server{[this](const StandinRequest& r) { return eta.handle(r); }};
  ScopedSet idBase{"QORVAN_ETA_IDENTITY_BASE", server.base()};
  ScopedSet apiBase{"QORVAN_ETA_API_BASE", server.base() + "/"};
  ScopedSet dry{"QORVAN_EINVOICE_DRY_RUN", std::nullopt};
  ScopedSet authOnly{"QORVAN_EINVOICE_ETA_AUTH_ONLY", std::nullopt};
  ScopedSet unsignedOff{"QORVAN_ETA_ALLOW_UNSIGNED", std::nullopt};
  ScopedSet noPfx{"QORVAN_ETA_PFX_PATH", std::nullopt};
  ScopedSet noPfxPass{"QORVAN_ETA_PFX_PASSWORD", std::nullopt};
  ETACredentials creds;
  ETADocumentInput doc;
};

}  // namespace

TEST_F(ETAClientTest, OutcomesAgainstTheStandin) {
  struct Case {
    std::string name;
    std::function<void(ETAClientTest&)> arrange;
    std::string status, code, detailStart, submissionID;
    size_t requests;
    bool succeeded;
  } cases[] = {
      {"empty secret", [](auto& t) { t.creds.ClientSecret = " "; }, "Pending", "etaCredentialsMissing", "", "", 0,
       false},
      {"empty secret in a dry run",
       [](auto& t) {
         t.creds.ClientID = "";
         core::env::set("QORVAN_EINVOICE_DRY_RUN", "1");
       },
       "Pending", "etaCredentialsMissing", "", "", 0, false},
      {"dry run", [](auto&) { core::env::set("QORVAN_EINVOICE_DRY_RUN", " TRUE "); }, "Valid", "etaDryRun", "",
       "uuid-0001", 0, true},
      {"token 400",
       [](auto& t) {
         t.eta.tokenReply = {400, " {\"error\":\"invalid_client\"} "};
       },
       "Pending", "etaAuthFailed", "token HTTP 400: {\"error\":\"invalid_client\"}", "", 1, false},
      {"token without access_token",
       [](auto& t) {
         t.eta.tokenReply = {200, R"({"access_token":""})"};
       },
       "Pending", "etaAuthFailed", "token missing in response", "", 1, false},
      {"token reply past 4000 bytes",
       [](auto& t) {
         t.eta.tokenReply = {200, "{\"pad\":\"" + std::string(4000, 'x') + "\",\"access_token\":\"late\"}"};
       },
       "Pending", "etaAuthFailed", "token missing in response", "", 1, false},
      {"submission reply past 8000 bytes",
       [](auto& t) {
         t.eta.submitReply = {202, "{\"pad\":\"" + std::string(8000, 'x') + "\",\"submissionId\":\"late\"}"};
       },
       "Valid", "", "docHash=", "uuid-0001", 2, true},
      {"auth only", [](auto&) { core::env::set("QORVAN_EINVOICE_ETA_AUTH_ONLY", "yes"); }, "Submitted", "etaAuthOnly",
       "", "uuid-0001", 1, true},
      {"accepted", [](auto&) {}, "Valid", "", "docHash=", "SUB-1", 2, true},
      {"accepted by uuid",
       [](auto& t) {
         t.eta.submitReply = {202, R"({"uuid":"U-77"})"};
       },
       "Valid", "", "docHash=", "U-77", 2, true},
      {"accepted, reply not JSON",
       [](auto& t) {
         t.eta.submitReply = {200, "accepted"};
       },
       "Valid", "", "docHash=", "uuid-0001", 2, true},
      {"refused inside an accepted submission",
       [](auto& t) {
         t.eta.submitReply = {
             202, R"({"submissionId":"S","acceptedDocuments":[],"rejectedDocuments":[{"internalId":"INV-9"}]})"};
       },
       "Rejected", "etaSubmitRejected", "{\"submissionId\"", "", 2, false},
      {"stale token",
       [](auto& t) {
         t.eta.submitReply = {401, "token expired, sign in again"};
       },
       "Rejected", "etaAuthFailed", "token expired", "", 2, false},
      {"signature demanded",
       [](auto& t) {
         t.eta.submitReply = {403, "Document Signature is required"};
       },
       "Submitted", "etaSignatureRequired", "Document Signature", "", 2, false},
      {"service down",
       [](auto& t) {
         t.eta.submitReply = {503, "busy"};
       },
       "Submitted", "etaSubmitRejected", "busy", "", 2, false},
      {"unprocessable",
       [](auto& t) {
         t.eta.submitReply = {422, "bad document"};
       },
       "Rejected", "etaSubmitRejected", "bad document", "", 2, false},
      {"no signing file", [](auto& t) { t.creds.CertPath = (t.dir / "none.pem").string(); }, "Submitted",
       "etaCertMissing", "docHash=", "", 1, false},
      {"unsigned allowed",
       [](auto& t) {
         t.creds.CertPath = "";
         core::env::set("QORVAN_ETA_ALLOW_UNSIGNED", "1");
       },
       "Valid", "etaUnsignedSubmitted", "docHash=", "SUB-1", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSet d("QORVAN_EINVOICE_DRY_RUN", std::nullopt), a("QORVAN_EINVOICE_ETA_AUTH_ONLY", std::nullopt),
        u("QORVAN_ETA_ALLOW_UNSIGNED", std::nullopt);
    auto savedCreds = creds;
    eta.tokenReply = {200, ""};
    eta.submitReply = {202, R"({"submissionId":"SUB-1"})"};
    c.arrange(*this);
    size_t before = server.requests().size();
    testsupport::LogCapture logs;
    auto r = submit();
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Code, c.code);
    EXPECT_TRUE(r.Detail.starts_with(c.detailStart)) << r.Detail;
    EXPECT_EQ(r.SubmissionID, c.submissionID);
    EXPECT_EQ(r.Succeeded, c.succeeded);
    EXPECT_EQ(server.requests().size() - before, c.requests);
    for (const auto& secret : {kSecret, eta.issued, material.password}) {
      if (secret.empty()) continue;
      EXPECT_EQ(all(r).find(secret), std::string::npos);
      for (const auto& l : logs.lines()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
    if (c.requests == 2 && r.Code != "etaUnsignedSubmitted") {
      EXPECT_EQ(r.DocHash.size(), 64u);
    }
    creds = savedCreds;
  }
  EXPECT_TRUE(eta.faults.empty()) << eta.faults.front();
}

TEST_F(ETAClientTest, NoReplyIsANetworkError) {
  {
    ScopedSet gone("QORVAN_ETA_API_BASE", testsupport::unusedLoopbackBase());
    auto r = submit();
    EXPECT_EQ(r.Status, "Submitted");
    EXPECT_EQ(r.Code, "etaSubmitNetworkError");
    EXPECT_FALSE(r.Detail.empty());
    EXPECT_EQ(r.DocHash.size(), 64u);
  }
  // A reply held past the caller's deadline.
  eta.submitReply = {202, R"({"submissionId":"late"})", std::chrono::milliseconds(1500)};
  auto start = std::chrono::steady_clock::now();
  auto r = submit(core::Context::with_timeout(core::Context::background(), std::chrono::milliseconds(500)));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.Status, "Submitted");
  EXPECT_EQ(r.Code, "etaSubmitNetworkError");
  EXPECT_LT(took, std::chrono::seconds(1));
  // No identity service: the token fails.
  ScopedSet noId("QORVAN_ETA_IDENTITY_BASE", testsupport::unusedLoopbackBase());
  auto t = submit();
  EXPECT_EQ(t.Status, "Pending");
  EXPECT_EQ(t.Code, "etaAuthFailed");
}

TEST_F(ETAClientTest, SignatureOverTheTextTheAuthorityRecomputes) {
  auto r = submit();
  ASSERT_EQ(r.Code, "") << r.Detail;
  ASSERT_TRUE(eta.faults.empty()) << eta.faults.front();
  // The body: "<" ">" "&" escaped there only; signatures last.
  EXPECT_NE(eta.lastBody.find(R"("name":"Nile \u003cTrading\u003e \u0026 Sons")"), std::string::npos) << eta.lastBody;
  EXPECT_NE(eta.lastBody.find(R"("quantity":2,)"), std::string::npos);
  EXPECT_TRUE(eta.lastBody.ends_with("\"}]}]}"));
  auto received = eta.lastDocument;
  ASSERT_TRUE(received.contains("signatures"));
  EXPECT_EQ(received.items().begin().key(), "issuer");
  EXPECT_EQ((--received.end()).key(), "signatures");
  auto sig = received["signatures"];
  received.erase("signatures");
  std::string text;
  canonical(received, text);
  EXPECT_NE(text.find("\"NAME\"\"Nile <Trading> & Sons\""), std::string::npos);
  EXPECT_EQ(text, SerializeETA(BuildETADocumentOrdered(doc, creds)));
  auto digest = security::sha256(text);
  EXPECT_EQ(r.DocHash, security::hex_encode(std::span<const uint8_t>(digest.data(), digest.size())));

  ASSERT_EQ(sig.size(), 1u);
  EXPECT_EQ(sig[0]["type"], "I");
  auto der = security::base64_decode(sig[0]["value"].get<std::string>());
  ASSERT_TRUE(der);
  et::writeFile(dir / "sig.der", std::string(der->begin(), der->end()));
  et::writeFile(dir / "text", text);
  EXPECT_EQ(et::runStatus("openssl cms -verify -binary -inform DER -in " + (dir / "sig.der").string() + " -content " +
                          (dir / "text").string() + " -CAfile " + material.cert.string() + " -out /dev/null"),
            0);
  et::writeFile(dir / "other", text + " ");
  EXPECT_NE(et::runStatus("openssl cms -verify -binary -inform DER -in " + (dir / "sig.der").string() + " -content " +
                          (dir / "other").string() + " -CAfile " + material.cert.string() + " -out /dev/null"),
            0);

  // One signer by issuer and serial, sha256WithRSAEncryption, exactly the
  // three attributes, one certificate, detached.
  const unsigned char* p = der->data();
  std::shared_ptr<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, long(der->size())), CMS_ContentInfo_free);
  ASSERT_TRUE(cms);
  EXPECT_EQ(CMS_is_detached(cms.get()), 1);
  auto* infos = CMS_get0_SignerInfos(cms.get());
  ASSERT_EQ(sk_CMS_SignerInfo_num(infos), 1);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
  ASN1_OCTET_STRING* keyid = nullptr;
  X509_NAME* issuer = nullptr;
  ASN1_INTEGER* serial = nullptr;
  ASSERT_EQ(CMS_SignerInfo_get0_signer_id(si, &keyid, &issuer, &serial), 1);
  EXPECT_EQ(keyid, nullptr);
  EXPECT_NE(serial, nullptr);
  X509_ALGOR *digestAlg = nullptr, *sigAlg = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &sigAlg);
  char oid[80];
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, sigAlg);
  OBJ_obj2txt(oid, sizeof oid, obj, 1);
  EXPECT_STREQ(oid, "1.2.840.113549.1.1.11");
  X509_ALGOR_get0(&obj, nullptr, nullptr, digestAlg);
  OBJ_obj2txt(oid, sizeof oid, obj, 1);
  EXPECT_STREQ(oid, "2.16.840.1.101.3.4.2.1");
  ASSERT_EQ(CMS_signed_get_attr_count(si), 3);
  std::vector<int> nids;
  for (int i = 0; i < 3; ++i) nids.push_back(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i))));
  std::sort(nids.begin(), nids.end());
  std::vector<int> want{NID_pkcs9_contentType, NID_pkcs9_messageDigest, NID_pkcs9_signingTime};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(nids, want);
  EXPECT_EQ(CMS_unsigned_get_attr_count(si), -1);
  STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
  EXPECT_EQ(sk_X509_num(certs), 1);
  sk_X509_pop_free(certs, X509_free);
}

TEST_F(ETAClientTest, SigningFiles) {
  auto legacy = dir / "legacy.pfx";
  et::run("QORVAN_TEST_P12_PASS='" + material.password + "' openssl pkcs12 -export -legacy -inkey " +
          material.key.string() + " -in " + material.cert.string() + " -passout env:QORVAN_TEST_P12_PASS -out " +
          legacy.string());
  auto ec = et::makeKeyPair(dir, "ec", "/CN=EC Seller");
  et::writeFile(dir / "ec.pem", et::readFile(ec.cert) + et::readFile(ec.key));
  et::writeFile(dir / "twokeys.pem", et::readFile(material.cert) + et::readFile(ec.cert) + et::readFile(material.key));
  et::writeFile(dir / "nocert.pem", et::readFile(material.key));
  // PKCS#1 keys: a later one replaces an earlier one; the first certificate
  // is the one used.
  auto other = et::makeRSAMaterial(dir, "other");
  std::string pkcs1 = et::run("openssl rsa -traditional -in " + material.key.string());
  std::string otherPkcs1 = et::run("openssl rsa -traditional -in " + other.key.string());
  ASSERT_NE(pkcs1.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
  et::writeFile(dir / "pkcs1.pem", et::readFile(material.cert) + et::readFile(other.cert) + otherPkcs1 + pkcs1);
  auto picked = LoadETACertMaterial((dir / "pkcs1.pem").string(), "");
  EXPECT_EQ(X509_check_private_key(picked.Certificate.get(), picked.PrivateKey.get()), 1);
  auto own = LoadETACertMaterial(material.pem.string(), "");
  EXPECT_EQ(X509_cmp(picked.Certificate.get(), own.Certificate.get()), 0);
  struct Case {
    std::string path, password, error;
  } cases[] = {
      {material.p12.string(), material.password, ""},
      {legacy.string(), material.password, ""},
      {material.pem.string(), "ignored", ""},
      {(dir / "twokeys.pem").string(), "", ""},
      {material.p12.string(), "wrong-password", "etaCertDecodeFailed: "},
      {(dir / "ec.pem").string(), "", "etaCertPemIncomplete"},
      {(dir / "nocert.pem").string(), "", "etaCertPemIncomplete"},
      {(dir / "missing.pem").string(), "", "etaCertReadFailed: "},
      {"", "", "etaCertMissing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      auto m = LoadETACertMaterial(c.path, c.password);
      EXPECT_EQ(c.error, "");
      EXPECT_FALSE(SignETADocument(m, "text").empty());
    } catch (const core::Error& e) {
      EXPECT_TRUE(e.text().starts_with(c.error) && !c.error.empty()) << e.text();
      EXPECT_EQ(e.text().find(material.password), std::string::npos);
    }
  }
  // Through the submission: a wrong password, an EC key, the password setting.
  creds.CertPath = material.p12.string();
  creds.CertPassword = "wrong-password";
  auto r = submit();
  EXPECT_EQ(r.Code, "etaCertLoadFailed");
  EXPECT_TRUE(r.Detail.starts_with("etaCertDecodeFailed: ")) << r.Detail;
  EXPECT_EQ(r.Detail.find("wrong-password"), std::string::npos);
  creds.CertPath = (dir / "ec.pem").string();
  EXPECT_EQ(submit().Code, "etaCertLoadFailed");
  EXPECT_EQ(submit().Detail, "etaCertPemIncomplete");
  creds.CertPath = material.p12.string();
  creds.CertPassword = "";
  ScopedSet pass("QORVAN_ETA_PFX_PASSWORD", material.password);
  EXPECT_EQ(submit().Code, "");
  // The path setting wins over the candidate, existing or not.
  ScopedSet pfx("QORVAN_ETA_PFX_PATH", " " + (dir / "absent.p12").string() + " ");
  EXPECT_EQ(ResolveETACertPath({material.pem.string()}), (dir / "absent.p12").string());
  EXPECT_EQ(submit().Code, "etaCertLoadFailed");
}

TEST(ETABody, NumbersAndEscapes) {
  OrderedObject doc{{"a", 14.0}, {"b", 10.5}, {"c", 1e-7}, {"d", 1e21}, {"e", "\"q\" \\ <&> \n"}, {"f", 0.000001}};
  EXPECT_EQ(buildETASubmissionBody(doc, ""),
            R"({"documents":[{"a":14,"b":10.5,"c":1e-7,"d":1e+21,"e":"\"q\" \\ \u003c\u0026\u003e \n","f":0.000001}]})");
  OrderedObject bad{{"x", std::nan("")}};
  EXPECT_THROW(buildETASubmissionBody(bad, ""), core::Error);
  EXPECT_EQ(extractJSONString(R"({"a":"x","b":1})", "a"), "x");
  EXPECT_EQ(extractJSONString(R"({"a":"x","b":1})", "b"), "");
  EXPECT_EQ(extractJSONString(R"(["a"])", "a"), "");
  EXPECT_EQ(extractJSONString("not json", "a"), "");
}
