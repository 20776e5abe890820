#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>

#include "documents.hpp"
#include "core/text.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "einvoice/zatca_phase2.hpp"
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

const std::string kSecret = "csid-secret-Q7";

// Returns the text between the first open marker and the next close marker, or an empty string
// when either is missing. The caller cannot tell that from empty content.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  auto a = s.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  auto b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

// The signature value checked with the certificate's key over the invoice
// hash, as the gateway checks it.
bool signatureVerifies(const std::string& certPEM, const std::string& hashB64, const std::string& sigB64) {
  // The memory BIO reads certPEM in place without copying it, so that string has to outlive the
  // BIO.
  std::shared_ptr<BIO> bio(BIO_new_mem_buf(certPEM.data(), int(certPEM.size())), BIO_free);
  std::shared_ptr<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  auto hash = security::base64_decode(hashB64);
  auto sig = security::base64_decode(sigB64);
  if (!cert || !hash || !sig) return false;
  // A borrowed pointer that lives as long as cert and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  std::shared_ptr<EVP_MD_CTX> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The decoded hash bytes are the message and get hashed again with SHA-256. OpenSSL reports
  // failure as 0 or a negative number, so only 1 counts as success.
  return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(md.get(), sig->data(), sig->size(), hash->data(), hash->size()) == 1;
}

// The gateway's reporting and clearance services.
struct ZatcaStandin {
  // Stays the first member, because the fixture sets it by position with gateway{certText}.
  std::string certText;
  StandinReply reply{200, R"({"reportingStatus":"REPORTED"})"};
  // Set to false by tests that send unsigned documents. The other checks still apply.
  bool expectSigned = true;
  // Held for the whole of handle(), so requests are recorded one at a time.
  std::mutex mu;
  std::vector<std::string> faults;
  std::vector<std::string> paths;

  StandinReply handle(const StandinRequest& r) {
    std::lock_guard lk(mu);
    // A failed check is noted and answered with 418. The tests look at the list afterwards, and
    // its first entry says which check failed.
    auto fault = [&](std::string what) {
      faults.push_back(what);
      return StandinReply{418, "stand-in: " + what};
    };
    // Recorded before the checks, so a refused request counts as well.
    paths.push_back(r.target);
    if (r.target != "/invoices/reporting/single" && r.target != "/invoices/clearance/single") return fault(r.target);
    // The user name is the token from the CSID file, which in these tests is the trimmed PEM text,
    // and the password is the secret.
    if (r.header("authorization") != "Basic " + et::base64Of(certText + ":" + kSecret)) return fault("basic");
    if (r.header("accept-version") != "V2") return fault("version");
    if (r.header("content-type") != "application/json") return fault("type");
    // The ordered type keeps members as they were sent. With exceptions off, bad input gives a
    // discarded value, which the object check below turns away.
    auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.size() != 3) return fault("body");
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // Order and spacing are both fixed: the body must equal its own compact dump, so a blank
    // between members is already a fault.
    if (keys != std::vector<std::string>{"invoice", "invoiceHash", "uuid"} || body.dump() != r.body) {
      return fault("members " + r.body.substr(0, 60));
    }
    auto xml = security::base64_decode(body["invoice"].get<std::string>());
    if (!xml) return fault("invoice base64");
    std::string doc(xml->begin(), xml->end());
    std::string hash = body["invoiceHash"];
    // The hash is recomputed from the document that arrived, so a document changed after hashing
    // is noticed.
    if (computeZatcaInvoiceHash(doc) != hash) return fault("hash");
    if (expectSigned && !signatureVerifies(certText, hash, between(doc, "<ds:SignatureValue>", "</ds:SignatureValue>"))) {
      return fault("signature");
    }
    return reply;
  }
};

class ZatcaPhase2Test : public ::testing::Test {
 public:
  // Writes the credential file that QORVAN_ZATCA_CSID_PATH points to. An empty token stands for
  // the test certificate, and without a key the private key member is left out.
  void csid(const std::string& environment, bool withKey, std::string token = "") {
    nlohmann::json j{{"binarySecurityToken", token.empty() ? certText : token},
                     {"secret", kSecret},
                     {"environment", environment}};
    if (withKey) j["privateKeyPem"] = keyText;
    et::writeFile(dir / "csid.json", j.dump());
  }
  ZatcaSubmitResult attempt(ZatcaInvoiceInput in = et::invoice388()) {
    testsupport::LogCapture logs;
    auto r = AttemptZatcaPhase2(core::Context::background(), std::move(in));
    // Joins the text fields so that one search per secret covers them all.
    std::string all = r.Status + r.Code + r.Detail + r.InvoiceHash + r.SignatureValue + r.Phase2QR + r.PIH;
    for (const std::string& secret : {kSecret, std::string("PRIVATE KEY"), keyBody()}) {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret;
      for (const auto& l : logs.lines()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
    }
    return r;
  }
  // The first line of the key body: the header ends in five dashes and a newline, and the next
  // newline closes the match. An empty result would not pass unnoticed, as find("") returns 0 and
  // fails the check in attempt().
  std::string keyBody() const { return between(keyText, "-----\n", "\n"); }

  // The CSID file's token as the loader keeps it: trimmed.
  std::string certText = std::string(core::trim_space(et::readFile(et::dataDir() / "signing_cert.pem")));
  std::string keyText = et::readFile(et::dataDir() / "signing_key.pem");
  et::TempDir dir;
  // Member order matters. The gateway copies certText, the server calls into the gateway and
  // csidPath needs dir, so each stands after what it uses and is destroyed before it.
  ZatcaStandin gateway{certText};
  testsupport::AuthorityStandin server{[this](const StandinRequest& r) { return gateway.handle(r); }};
  ScopedSet csidPath{"QORVAN_ZATCA_CSID_PATH", (dir / "csid.json").string()};
  ScopedSet keyPath{"QORVAN_ZATCA_PRIVATE_KEY_PATH", std::nullopt};
  // With no base set, the addresses come from the built-in default and the environment named in
  // the CSID file.
  ScopedSet base{"QORVAN_ZATCA_API_BASE", std::nullopt};
  ScopedSet clearance{"QORVAN_ZATCA_CLEARANCE_URL", std::nullopt};
  ScopedSet dry{"QORVAN_ZATCA_PHASE2_DRY_RUN", std::nullopt};
  ScopedSet submit{"QORVAN_ZATCA_PHASE2_SUBMIT", std::nullopt};
  ScopedSet allowUnsigned{"QORVAN_ZATCA_ALLOW_UNSIGNED_SUBMIT", std::nullopt};
};

}  // namespace

TEST_F(ZatcaPhase2Test, AttemptsWithoutTheGateway) {
  const std::string gw = "https://gw-fatoora.zatca.gov.sa/e-invoicing";
  struct Case {
    std::string name;
    // Gets the fixture and the input, so a case can write files, set variables or change the
    // invoice.
    std::function<void(ZatcaPhase2Test&, ZatcaInvoiceInput&)> arrange;
    std::string code;
    bool accepted, isSigned;
    std::string detailHas;
  } cases[] = {
      {"not configured", [](auto&, auto&) { core::env::unset("QORVAN_ZATCA_CSID_PATH"); },
       "zatcaPhase2Pending:notConfigured", false, false, ""},
      {"unreadable file", [](auto& t, auto&) { et::writeFile(t.dir / "csid.json", "{oops"); },
       "zatcaPhase2Pending:credInvalid", false, false, "invalid JSON"},
      {"no secret",
       [](auto& t, auto&) { et::writeFile(t.dir / "csid.json", R"({"binarySecurityToken":"TUlJ","secret":" "})"); },
       "zatcaPhase2Pending:credInvalid", false, false, ""},
      {"no key, no switch, empty environment", [](auto& t, auto&) { t.csid("", false); },
       "zatcaPhase2XadesSigningRequired", false, false,
       "icv=1 subtype=0200000 url=" + gw + "/developer-portal/invoices/reporting/single"},
      {"buyer VAT is cleared in production",
       [](auto& t, auto& in) {
         // The environment name is trimmed and its case ignored. The buyer VAT gives subtype
         // 0100000, which goes to clearance instead of reporting.
         t.csid(" PRODUCTION", false);
         in.BuyerVAT = "311111111111113";
       },
       "zatcaPhase2XadesSigningRequired", false, false, "subtype=0100000 url=" + gw + "/core/invoices/clearance/single"},
      {"0211010 is reported",
       [](auto& t, auto& in) {
         // "core" leads to the same path as production. The given subtype wins over the buyer VAT,
         // so this invoice is reported.
         t.csid("core", false);
         in.BuyerVAT = "311111111111113";
         in.Subtype = "0211010";
       },
       "zatcaPhase2XadesSigningRequired", false, false, "subtype=0211010 url=" + gw + "/core/invoices/reporting/single"},
      {"key and dry run",
       [](auto& t, auto&) {
         // A dry run counts as accepted although nothing is sent. With a key in the file the
         // result is signed too.
         t.csid("", true);
         core::env::set("QORVAN_ZATCA_PHASE2_DRY_RUN", "1");
       },
       "zatcaPhase2DryRunSigned", true, true, " signed=1 icv=1 qr="},
      {"dry run unsigned",
       [](auto& t, auto&) {
         // The switch takes "yes" as well as "1".
         t.csid("", false);
         core::env::set("QORVAN_ZATCA_PHASE2_DRY_RUN", "yes");
       },
       "zatcaPhase2DryRun", true, false, " at="},
      {"signed, kept locally", [](auto& t, auto&) { t.csid("", true); }, "zatcaPhase2SignedLocal", true, true,
       "signed=1"},
      {"token that is no certificate", [](auto& t, auto&) { t.csid("", true, "bm90IGEgY2VydGlmaWNhdGU="); },
       "zatcaPhase2XadesSignFailed", false, false, ""},
      {"submission on, no key",
       [](auto& t, auto&) {
         // Without a key, submission stops before any exchange unless unsigned sending is allowed.
         t.csid("", false);
         core::env::set("QORVAN_ZATCA_PHASE2_SUBMIT", "1");
       },
       "zatcaPhase2PrivateKeyMissing", false, false, "hash="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the three variables back for each case, since earlier cases unset or switch them. The
    // file csid.json is not reset, so a case that depends on it writes its own.
    ScopedSet p("QORVAN_ZATCA_CSID_PATH", (dir / "csid.json").string()), d("QORVAN_ZATCA_PHASE2_DRY_RUN", std::nullopt),
        s("QORVAN_ZATCA_PHASE2_SUBMIT", std::nullopt);
    auto in = et::invoice388();
    c.arrange(*this, in);
    auto r = attempt(in);
    // The status stays "Valid" in all these cases, since nothing was submitted. The code tells
    // them apart.
    EXPECT_EQ(r.Status, "Valid");
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Accepted, c.accepted);
    EXPECT_EQ(r.Signed, c.isSigned);
    // An empty detailHas is found at position 0, so such a case accepts any detail text.
    EXPECT_NE(r.Detail.find(c.detailHas), std::string::npos) << r.Detail;
    // Credential problems end the attempt before a document is built, so there is no size or hash
    // to report.
    if (c.code.starts_with("zatcaPhase2Pending")) {
      EXPECT_EQ(r.XMLBytes, 0);
      EXPECT_EQ(r.InvoiceHash, "");
    } else {
      EXPECT_GT(r.XMLBytes, 0);
      EXPECT_EQ(r.ICV, 1);
      EXPECT_FALSE(r.PIH.empty());
    }
    if (c.code == "zatcaPhase2XadesSigningRequired") {
      // Hash and size come first in the detail text, in this order.
      EXPECT_TRUE(r.Detail.starts_with("hash=" + r.InvoiceHash + " xmlBytes=" + std::to_string(r.XMLBytes) + " icv="))
          << r.Detail;
    }
    if (c.code == "zatcaPhase2DryRunSigned" || c.code == "zatcaPhase2DryRun") {
      EXPECT_TRUE(r.Detail.ends_with("Z")) << r.Detail;
    }
    if (c.isSigned) {
      EXPECT_FALSE(r.SignatureValue.empty());
      EXPECT_FALSE(r.Phase2QR.empty());
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ZatcaPhase2Test, ReportingAndClearanceAgainstTheStandin) {
  // The extra slash must not end up doubled in the request path. With a base given, no environment
  // segment is added either, as the expected paths show.
  ScopedSet gatewayBase("QORVAN_ZATCA_API_BASE", server.base() + "/");
  ScopedSet on("QORVAN_ZATCA_PHASE2_SUBMIT", std::string("1"));
  csid("", true);
  // The reply body matters as much as the HTTP status: a 200 with NOT_ACCEPTED and a 202 with
  // error codes are both rejections. A 400 is split by its message, and one about the signature
  // gets the signing code. The buyer VAT only selects the path.
  struct Case {
    std::string name;
    StandinReply reply;
    std::string buyerVAT;
    std::string status, code;
    bool accepted;
    std::string path;
  } cases[] = {
      {"reported",
       {200, R"({"reportingStatus":"REPORTED","validationResults":{}})"},
       "",
       "Valid",
       "",
       true,
       "/invoices/reporting/single"},
      {"cleared",
       {200, R"({"clearanceStatus":"CLEARED"})"},
       "311111111111113",
       "Valid",
       "",
       true,
       "/invoices/clearance/single"},
      {"not accepted",
       {200, R"({"clearanceStatus":"NOT_ACCEPTED"})"},
       "311111111111113",
       "Submitted",
       "zatcaPhase2Rejected",
       false,
       "/invoices/clearance/single"},
      {"errors with codes",
       {202, R"({"validationResults":{"errors":[{"errorCode":"BR-01"}]}})"},
       "",
       "Submitted",
       "zatcaPhase2Rejected",
       false,
       "/invoices/reporting/single"},
      {"signature refused",
       {400, R"({"message":"Invalid invoice signature"})"},
       "",
       "Submitted",
       "zatcaPhase2XadesSigningRequired",
       false,
       "/invoices/reporting/single"},
      {"other 400",
       {400, R"({"message":"bad request"})"},
       "",
       "Submitted",
       "zatcaPhase2SubmitRejected",
       false,
       "/invoices/reporting/single"},
      {"unauthorised",
       {401, R"({"message":"unauthorized"})"},
       "",
       "Submitted",
       "zatcaPhase2AuthFailed",
       false,
       "/invoices/reporting/single"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway.reply = c.reply;
    // The list of paths grows over all cases, so each case compares with its length beforehand.
    size_t before = gateway.paths.size();
    auto in = et::invoice388();
    in.BuyerVAT = c.buyerVAT;
    auto r = attempt(in);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Code, c.code);
    EXPECT_EQ(r.Accepted, c.accepted);
    EXPECT_TRUE(r.Signed);
    // Exactly one request per attempt, refused ones included, so a retry would fail here. It also
    // guards the back() call below.
    ASSERT_EQ(gateway.paths.size(), before + 1);
    EXPECT_EQ(gateway.paths.back(), c.path);
    EXPECT_TRUE(r.Detail.starts_with("hash=" + r.InvoiceHash + " xmlBytes=")) << r.Detail;
    if (c.name == "reported") {
      // Only this case checks the exact end of the detail. Rejected ones need only contain their
      // HTTP status.
      EXPECT_TRUE(r.Detail.ends_with(" | http=200 status=REPORTED hash=" + r.InvoiceHash)) << r.Detail;
    } else if (!c.accepted) {
      EXPECT_NE(r.Detail.find(" | http=" + std::to_string(c.reply.status)), std::string::npos) << r.Detail;
    }
  }
  // The streamed front() is evaluated only when the expectation fails, which means the list is not
  // empty then.
  EXPECT_TRUE(gateway.faults.empty()) << gateway.faults.front();

  // Unsigned submission when allowed.
  csid("", false);
  gateway.expectSigned = false;
  gateway.reply = {200, R"({"reportingStatus":"REPORTED"})"};
  {
    ScopedSet allow("QORVAN_ZATCA_ALLOW_UNSIGNED_SUBMIT", std::string("true"));
    auto r = attempt();
    EXPECT_TRUE(r.Accepted);
    EXPECT_FALSE(r.Signed);
  }
  EXPECT_TRUE(gateway.faults.empty()) << gateway.faults.front();

  // No listener.
  csid("", true);
  // Nothing listens at this address, so the connection itself fails. The status is still
  // "Submitted", and only the code shows that no answer came.
  ScopedSet gone("QORVAN_ZATCA_API_BASE", testsupport::unusedLoopbackBase());
  auto r = attempt();
  EXPECT_EQ(r.Status, "Submitted");
  EXPECT_EQ(r.Code, "zatcaPhase2SubmitNetworkError");
}

TEST_F(ZatcaPhase2Test, ExchangeRefusesAnEmptyPayload) {
  ZatcaCsidCredentials creds{certText, kSecret, "sandbox", "", ""};
  // Each case blanks one of the four values and keeps the others filled. Blanks alone count as
  // empty, as for the address and the hash here.
  struct Case {
    std::string url, uuid, hash, doc;
  } cases[] = {{" ", "u", "h", "<x/>"},
               {server.base(), "", "h", "<x/>"},
               {server.base(), "u", " ", "<x/>"},
               {server.base(), "u", "h", ""}};
  for (const auto& c : cases) {
    auto r = submitZatcaInvoice(core::Context::background(), c.url, c.uuid, c.hash, creds, c.doc);
    EXPECT_EQ(r.Status, "Valid");
    EXPECT_EQ(r.Code, "zatcaPhase2SubmitInvalidPayload");
  }
  EXPECT_TRUE(server.requests().empty());
  // A reply past 8000 bytes is cut before it is read: no status text.
  gateway.expectSigned = false;
  // The status text lies within the first 8000 bytes but is lost all the same, because the cut
  // leaves JSON without its end.
  gateway.reply = {200, R"({"reportingStatus":"REPORTED","pad":")" + std::string(9000, 'x') + "\"}"};
  auto doc = BuildZatcaSimplifiedUBL(et::invoice388());
  auto r = submitZatcaInvoice(core::Context::background(), server.base() + "/invoices/reporting/single", "u1",
                              doc.InvoiceHash, creds, doc.XML);
  // The HTTP status 200 is enough for acceptance when the body cannot be read, and the detail then
  // shows an empty status.
  EXPECT_TRUE(r.Accepted);
  EXPECT_EQ(r.Detail, "http=200 status= hash=" + doc.InvoiceHash);
}
