// The remote submission after the post's commit, against stand-ins of the
// ETA and the ZATCA gateway: what is sent, what is stored, the ZATCA chain,
// the line allocation and one sender per document.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/text.hpp"
#include "einvoice/material.hpp"
#include "einvoice/server/einvoice_stage.hpp"
#include "einvoice/server/remote_submit.hpp"
#include "einvoice/zatca_c14n.hpp"
#include "eta_standin.hpp"
#include "security/crypto.hpp"
#include "support/authority_standin.hpp"

using namespace qorvan;
using core::env::ScopedSet;
using nlohmann::json;
using testsupport::StandinReply;
using testsupport::StandinRequest;
namespace et = qorvan::einvoice::testing;

namespace {

std::string between(const std::string& s, const std::string& open, const std::string& close, size_t from = 0) {
  auto a = s.find(open, from);
  if (a == std::string::npos) return "";
  a += open.size();
  auto b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

// The ZATCA reporting service, which keeps the device chain as the
// authority does: each invoice's counter one above the last and its previous
// hash the hash of the last accepted invoice.
struct ZatcaGateway {
  // Held through the whole of handle, so requests are judged one after another and each is
  // compared with the state its predecessor left.
  std::mutex mu;
  std::string lastHash = einvoice::zatcaInitialPIH();
  int64_t lastCounter = 0;
  bool reject = false;
  // Collected here and compared in the test body, so a broken chain shows up as readable text,
  // such as "counter 3" when 2 was due.
  std::vector<std::string> faults;
  std::vector<int64_t> counters;
  StandinReply handle(const StandinRequest& r) {
    std::lock_guard lock(mu);
    auto body = json::parse(r.body, nullptr, false);
    auto xml = security::base64_decode(body.value("invoice", ""));
    if (!xml) return {400, "bad"};
    const std::string doc(xml->begin(), xml->end());
    std::smatch m;
    // A document without a counter reads as 0, which can never be the next one and so is noted as
    // a fault.
    const int64_t icv = std::regex_search(doc, m, std::regex("<cbc:ID>ICV</cbc:ID>\\s*<cbc:UUID>([0-9]+)</cbc:UUID>"))
                            ? std::stoll(m[1].str())
                            : 0;
    // The search for the hash starts at the PIH reference, so an earlier text/plain object is not
    // taken for it. Without that reference the result is empty and the chain check fails.
    const auto at = doc.find("<cbc:ID>PIH</cbc:ID>");
    const std::string pih = between(doc, "text/plain\">", "</cbc:EmbeddedDocumentBinaryObject>", at);
    counters.push_back(icv);
    if (icv != lastCounter + 1) faults.push_back("counter " + std::to_string(icv));
    // Moves even after a fault, so a single gap is reported once and not again for each invoice
    // that follows.
    lastCounter = icv;
    if (pih != lastHash) faults.push_back("chain at " + std::to_string(icv));
    // Stands after the counter and before the hash: a rejected invoice uses up its counter, but
    // the next one must still name the last accepted hash.
    if (reject) return {400, R"({"validationResults":{"status":"ERROR"}})"};
    // The hash is computed again from the received document, so a request whose stated hash
    // belongs to other content is noticed.
    if (einvoice::computeZatcaInvoiceHash(doc) != body.value("invoiceHash", "")) faults.push_back("hash");
    lastHash = body.value("invoiceHash", "");
    return {200, R"({"reportingStatus":"REPORTED"})"};
  }
};

class RemoteSubmit : public testsupport::EtaHttp {
 protected:
  // Gives counter and hash as one text, with NULL read as 0 and empty: "0|" is a branch whose
  // chain was never touched.
  std::string branchPih(int64_t id) {
    auto r = inst.db()->query_row(inst.ctx(),
                                  "SELECT COALESCE(\"branchZatcaIcv\", 0), COALESCE(\"branchZatcaPih\", '') "
                                  "FROM \"branch\" WHERE \"branchId\" = ?",
                                  {id});
    return std::to_string(r->get_int64(0)) + "|" + r->get_string(1);
  }
};

// A CSID file with the committed signing pair, the gateway at the stand-in
// and sending on.
class RemoteZatca : public RemoteSubmit {
 protected:
  // The file is written here, after the setting that names it was made with the fixture's members;
  // it has to exist by the first post.
  void SetUp() override {
    RemoteSubmit::SetUp();
    const std::string cert(core::text::trim_space(et::readFile(et::dataDir() / "signing_cert.pem")));
    et::writeFile(dir / "csid.json", json{{"binarySecurityToken", cert},
                                          {"secret", "csid-secret"},
                                          {"privateKeyPem", et::readFile(et::dataDir() / "signing_key.pem")}}
                                         .dump());
  }
  et::TempDir dir;
  // Declared ahead of the server that calls it. Members are destroyed in reverse order, so the
  // server goes first and cannot call a gateway that is gone.
  ZatcaGateway gateway;
  testsupport::AuthorityStandin zatcaServer{[this](const StandinRequest& r) { return gateway.handle(r); }};
  ScopedSet csid{"QORVAN_ZATCA_CSID_PATH", (dir / "csid.json").string()};
  ScopedSet base{"QORVAN_ZATCA_API_BASE", zatcaServer.base()};
  ScopedSet send{"QORVAN_ZATCA_PHASE2_SUBMIT", std::string("1")};
  // Unset so that the signing key comes from the CSID file and not from a path in the environment
  // of the machine running the tests.
  ScopedSet noKeyPath{"QORVAN_ZATCA_PRIVATE_KEY_PATH", std::nullopt};
};

}  // namespace

TEST_F(RemoteSubmit, EtaPostAnswersFirstThenTheOutcomeIsStored) {
  eta.submission.delay = std::chrono::milliseconds(3000);
  const int64_t b = etaBranch();
  const int64_t id = draft(b);
  const auto started = std::chrono::steady_clock::now();
  auto r = post(id);
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The ETA takes 3000 ms to answer, so a post that waited for it could not return within 2800 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2800));
  EXPECT_EQ(r.json()["item"]["eInvoiceStatus"], "Submitted");
  app.background.drain();
  const auto row = invoice(id);
  EXPECT_EQ(row.status, "Valid");
  EXPECT_EQ(row.qr, "S-77");
  ASSERT_EQ(eta.sent(), 1u);
  // 115 with tax 15 goes as 100 before tax.
  EXPECT_EQ(eta.documents[0]["netAmount"], 100);
  EXPECT_EQ(eta.documents[0]["totalAmount"], 115);
  const json p = json::parse(row.payload);
  EXPECT_EQ(p["phase"], 1);
  EXPECT_TRUE(std::regex_match(p.value("etaDocHash", ""), std::regex("^[0-9a-f]{64}$")));
  // The hash is looked for in the stored text as well. The "?" fallback makes a missing hash fail,
  // where an empty one would be found in any text.
  EXPECT_NE(row.error.find("docHash=" + p.value("etaDocHash", "?")), std::string::npos) << row.error;

  // Valid is not sent again; status None (or NULL) never is.
  submit(id);
  EXPECT_EQ(eta.sent(), 1u);
  setInvoice(id, "\"salesInvoiceEInvoiceStatus\" = NULL");
  submit(id);
  setInvoice(id, "\"salesInvoiceEInvoiceStatus\" = 'None'");
  submit(id);
  EXPECT_EQ(eta.sent(), 1u);
  // Provider None leaves the e-invoice status NULL, and neither the post nor a direct submit
  // changes that or sends anything.
  const int64_t none = posted(branch({{"branchEInvoiceProvider", "None"}}));
  app.background.drain();
  submit(none);
  EXPECT_EQ(eta.sent(), 1u);
  EXPECT_EQ(invoice(none).status, "<null>");
}

// What the server's shutdown does before its pools close: a submission
// waiting on the authority is cancelled and joined at once, and the
// document keeps what the stage stored.
TEST_F(RemoteSubmit, StoppingTheTasksEndsAWaitingSubmission) {
  // Far beyond the five seconds allowed below, so the test passes only if the wait is cut short,
  // not if the answer comes in.
  eta.submission.delay = std::chrono::seconds(30);
  const int64_t id = draft(etaBranch());
  ASSERT_EQ(post(id).status, 200);
  // Waits up to two seconds for the request to arrive; stopping earlier could end a task that had
  // not yet begun to send.
  for (int i = 0; i < 200 && eta.sent() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(eta.sent(), 1u);
  const auto started = std::chrono::steady_clock::now();
  app.background.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const auto row = invoice(id);
  EXPECT_EQ(row.status + "|" + row.error, "Submitted|etaRemotePending");
}

TEST_F(RemoteSubmit, EtaCredentialsAndStoredErrorText) {
  // A secret gone since the stage: Pending, nothing sent, payload kept.
  const int64_t b = etaBranch();
  // With an empty submit function the post stages the invoice and sends nothing, so the secret can
  // be removed between the stage and the submission that the test starts itself.
  sales::setSalesInvoiceEInvoiceSubmit(app, {});
  const int64_t id = posted(b);
  const auto before = invoice(id);
  m->exec("UPDATE \"branch\" SET \"branchClientSecret\" = NULL WHERE \"branchId\" = ?", {b});
  submit(id);
  auto after = invoice(id);
  EXPECT_EQ(after.status + "|" + after.error, "Pending|etaCredentialsMissing");
  EXPECT_EQ(after.uuid, before.uuid);
  EXPECT_EQ(after.qr, before.qr);
  EXPECT_EQ(after.payload, before.payload);
  EXPECT_EQ(eta.sent(), 0u);

  // A refusal with an Arabic detail of 200 characters keeps 180 of them.
  std::string arabic;
  for (int i = 0; i < 200; ++i) arabic += "ع";
  eta.submission = {400, arabic};
  // The invoice is still Pending from the first attempt, so with the secret back the same document
  // is taken up again and now reaches the ETA.
  m->exec("UPDATE \"branch\" SET \"branchClientSecret\" = 'secret' WHERE \"branchId\" = ?", {b});
  submit(id);
  after = invoice(id);
  EXPECT_EQ(after.status, "Rejected");
  // The limit counts characters, not bytes: the letter takes two bytes in UTF-8, so a cut at 180
  // bytes would keep only 90 of them.
  EXPECT_EQ(after.error, "etaSubmitRejected:" + core::text::first_runes(arabic, 180));

  struct Case {
    std::string code, detail;
    size_t max;
    std::string want;
  } cases[] = {
      {"", "detail only", 120, ""},
      {"zatcaPhase2Rejected", "  ", 120, "zatcaPhase2Rejected"},
      {"c", "  abcdef  ", 3, "c:abc"},
  };
  // Without a code the detail is dropped, and a blank detail adds no colon. Blanks are trimmed
  // before the cut: "  abcdef  " with a limit of 3 gives "abc", not two blanks and an "a".
  for (const auto& c : cases) EXPECT_EQ(einvoice::eInvoiceErrorText(c.code, c.detail, c.max), c.want) << c.code;
}

TEST_F(RemoteSubmit, ZatcaWithoutPhaseTwoWritesNothing) {
  const int64_t b = zatcaBranch();
  const int64_t id = posted(b);
  app.background.drain();
  const auto staged = invoice(id);
  EXPECT_EQ(staged.status, "Valid");
  submit(id);
  const auto again = invoice(id);
  // The stage alone already made the invoice Valid, so a further submit must leave the row as it
  // was, and the branch must not lose a counter to it.
  EXPECT_EQ(again.status + again.error + again.qr + again.payload,
            staged.status + staged.error + staged.qr + staged.payload);
  EXPECT_EQ(branchPih(b), "0|");
}

TEST_F(RemoteZatca, AcceptedSignedInvoiceMovesTheChainARejectedOneOnlyTakesACounter) {
  const int64_t b = zatcaBranch();
  const int64_t first = posted(b);
  app.background.drain();
  auto row = invoice(first);
  EXPECT_EQ(row.status, "Valid") << row.error;
  const json p = json::parse(row.payload);
  EXPECT_EQ(p["phase"], 2);
  EXPECT_EQ(p["signed"], true);
  EXPECT_EQ(p["icv"], 1);
  EXPECT_EQ(p["previousHash"], einvoice::zatcaInitialPIH());
  // The branch now holds the hash of the accepted invoice, which the next one has to name as its
  // previous hash.
  EXPECT_EQ(branchPih(b), "1|" + p.value("invoiceHash", "?"));
  EXPECT_NE(row.qr, "");

  gateway.reject = true;
  const int64_t second = posted(b);
  app.background.drain();
  row = invoice(second);
  // Unlike an ETA refusal, which stores Rejected, a refusal by the gateway leaves the invoice
  // Submitted with the reason in its error text.
  EXPECT_EQ(row.status, "Submitted");
  EXPECT_EQ(row.error.rfind("zatcaPhase2SubmitRejected:", 0), 0u) << row.error;
  // The counter went from 1 to 2 while the hash is still that of the first invoice.
  EXPECT_EQ(branchPih(b), "2|" + p.value("invoiceHash", "?"));
  EXPECT_EQ(gateway.faults, std::vector<std::string>{});
}

TEST_F(RemoteZatca, ConcurrentPostsOfOneBranchKeepTheChain) {
  const int64_t b = zatcaBranch();
  std::vector<int64_t> ids;
  // The drafts are made beforehand, so the threads do nothing but post and their submissions crowd
  // together on one branch row.
  for (int i = 0; i < 8; ++i) ids.push_back(draft(b));
  std::vector<std::thread> posts;
  std::atomic<int> ok{0};
  for (int64_t id : ids) {
    posts.emplace_back([&, id] {
      if (post(id).status == 200) ++ok;
    });
  }
  for (auto& t : posts) t.join();
  // Comes after the joins, because a post still running could add its task once the drain is over.
  app.background.drain();
  EXPECT_EQ(ok.load(), 8);
  std::vector<int64_t> counters = gateway.counters;
  // Sorted, this shows that no counter was skipped or used twice; that they also arrived in order
  // is checked by the gateway's faults.
  std::sort(counters.begin(), counters.end());
  EXPECT_EQ(counters, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(gateway.faults, std::vector<std::string>{});
  EXPECT_EQ(branchPih(b), "8|" + gateway.lastHash);
}

TEST(ETALineAllocation, SpreadsTotalAndTax) {
  using core::Decimal;
  auto D = [](double v) { return Decimal::from_double(v); };
  using L = einvoice::AllocatedLineSource;
  struct Case {
    const char* name;
    std::vector<L> lines;
    double N, T;
    std::vector<double> nets, taxes, totals, prices, qtys;
  } cases[] = {
      {"by totals",
       {{D(60), D(1), D(60), "a", 1}, {D(40), D(1), D(40), "b", 2}},
       100,
       14,
       {60, 40},
       {8.4, 5.6},
       {68.4, 45.6},
       {60, 40},
       {1, 1}},
      {"all zero",
       {{D(0), D(1), D(1), "", 0}, {D(0), D(1), D(1), "", 0}, {D(0), D(1), D(1), "", 0}},
       100,
       0,
       {33.333333, 33.333333, 33.333334},
       {0, 0, 0},
       {33.333333, 33.333333, 33.333334},
       {1, 1, 1},
       {1, 1, 1}},
      {"a zero among positive",
       {{D(0), D(1), D(1), "", 0}, {D(100), D(1), D(1), "", 0}},
       100,
       0,
       {50, 50},
       {0, 0},
       {50, 50},
       {1, 1},
       {1, 1}},
      {"price from net",
       {{D(10), D(2), D(0), "", 0}, {D(10), D(0), D(0), "", 0}},
       60,
       0,
       {30, 30},
       {0, 0},
       {30, 30},
       {15, 30},
       {2, 1}},
  };
  // Net and tax are shared by line total: 60 of 100 takes 8.4 of a tax of 14. If any total is zero
  // the split is even, and the last line takes the rounding rest, as in 33.333334. A missing price
  // is net over quantity, 30 / 2 = 15, and a quantity of zero counts as 1.
  for (const auto& c : cases) {
    auto out = einvoice::allocateETALines(D(c.N), D(c.T), c.lines, "Debit note");
    // Stops the test on a wrong number of lines, since the loop below indexes the expected values
    // by the result's size.
    ASSERT_EQ(out.size(), c.nets.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_DOUBLE_EQ(out[i].Net, c.nets[i]) << c.name << i;
      EXPECT_DOUBLE_EQ(out[i].Tax, c.taxes[i]) << c.name << i;
      EXPECT_DOUBLE_EQ(out[i].Total, c.totals[i]) << c.name << i;
      EXPECT_DOUBLE_EQ(out[i].UnitPrice, c.prices[i]) << c.name << i;
      EXPECT_DOUBLE_EQ(out[i].Qty, c.qtys[i]) << c.name << i;
      EXPECT_EQ(out[i].TaxPercent, 0) << c.name;
    }
  }
  // A description of blanks falls back to the given text, and a line without an item code gets one
  // made from its number, here 7.
  auto named = einvoice::allocateETALines(D(5), D(0), {{D(5), D(1), D(5), "  ", 7}}, "Debit note");
  EXPECT_EQ(named[0].Description, "Debit note");
  EXPECT_EQ(named[0].ItemCode, einvoice::FormatETAItemCode("", 7));
  // Without source lines the result is empty even though there is a net of 5 to place; no line is
  // made up for it.
  EXPECT_TRUE(einvoice::allocateETALines(D(5), D(0), {}, "x").empty());
  auto z = einvoice::zatcaLinesFromETALines(named);
  EXPECT_EQ(z[0].Description, "Debit note");
  EXPECT_DOUBLE_EQ(z[0].LineNet, 5);
}
