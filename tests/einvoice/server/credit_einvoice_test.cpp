// The e-invoice of sales returns and debit notes through their real post
// routes: the stage's outcomes, the remote step and the pending routes.
#include <gtest/gtest.h>

#include "einvoice/server/credit_einvoice.hpp"
#include "eta_standin.hpp"
#include "sales/credit_docs_fixture.hpp"

using namespace qorvan;
using core::env::ScopedSet;
using nlohmann::json;

namespace {

class CreditEInvoice : public testsupport::CreditDocHttp, protected testsupport::EtaStandinEnv {
 protected:
  // This override replaces the base SetUp, so the base one has to be called here by hand.
  void SetUp() override {
    core::env::set("QORVAN_FIELD_SECRET_KEY", "einvoice-test-field-key");
    einvoice::initZatcaConstants();
    CreditDocHttp::SetUp();
    org::ensureBranchSchema(inst.ctx(), inst.db());
  }
  // An empty VAT number or secret is stored as NULL. The client ID is always filled, so the secret
  // alone decides whether the ETA credentials are complete. Each call overwrites the same branch
  // and affects later posts and retries.
  void provider(const std::string& name, const std::string& vat, const std::string& secret = "secret") {
    m->exec(
        "UPDATE \"branch\" SET \"branchEInvoiceProvider\" = ?, \"branchVatNumber\" = ?, "
        "\"branchClientId\" = 'cid', \"branchClientSecret\" = ? WHERE \"branchId\" = ?",
        {name, vat.empty() ? db::Value() : db::Value(vat), secret.empty() ? db::Value() : db::Value(secret), branch});
  }
  // A posted return (or debit note) of one line of 100 with tax 15.
  int64_t postedDoc(const std::string& area, int64_t invoiceID, bool deleteInvoice = false) {
    auto body = returnBody(invoiceID, 1, 100, 15);
    // The debit note's line is sent without an item.
    if (area == "sales-debit-notes") body["lines"][0].erase("itemId");
    const int64_t id = created(area, body);
    if (deleteInvoice) {
      // Deleted between creation and posting: the draft is made against a live invoice, and the
      // e-invoice stage then finds it gone.
      m->exec("UPDATE \"salesInvoice\" SET \"salesInvoiceIsDeleted\" = TRUE WHERE \"salesInvoiceId\" = ?", {invoiceID});
    }
    auto r = action(area, id, "post");
    EXPECT_EQ(r.status, 200) << r.res.body;
    // Lets background work started by the post finish, so that row() does not read a status that
    // is about to change.
    app.background.drain();
    return id;
  }
  // The table name doubles as the column prefix: salesReturn gives salesReturnEInvoiceStatus. It
  // is joined into the SQL unescaped, so pass fixed names only.
  testsupport::EInvoiceRow row(const std::string& table, int64_t id) {
    auto r =
        inst.db()->query_row(inst.ctx(),
                             "SELECT \"" + table + "EInvoiceStatus\", \"" + table + "EInvoiceUuid\", \"" + table +
                                 "EInvoiceQr\", \"" + table + "EInvoiceError\", \"" + table + "EInvoicePayload\", \"" +
                                 table + "Status\" FROM \"" + table + "\" WHERE \"" + table + "Id\" = ?",
                             {id});
    // NULL reads as "<null>", which keeps a column that was not written apart from one holding an
    // empty string.
    auto v = [&](int c) { return r->opt_string(c).value_or("<null>"); };
    // The document must be posted whatever became of its e-invoice, even when that was rejected.
    EXPECT_EQ(v(5), "Posted");
    return {v(0), v(1), v(2), v(3), v(4)};
  }
  std::string documentNo(int64_t invoiceID) {
    return inst.db()
        ->query_row(inst.ctx(), "SELECT \"salesInvoiceDocumentNo\" FROM \"salesInvoice\" WHERE \"salesInvoiceId\" = ?",
                    {invoiceID})
        ->get_string(0);
  }
  // A branch whose counter is still NULL counts as 0.
  int64_t branchCounter() {
    return m->count("SELECT COALESCE(\"branchZatcaIcv\", 0) FROM \"branch\" WHERE \"branchId\" = ?", {branch});
  }
  // A member rather than a local, so the setting holds for the whole of each test.
  ScopedSet noKeyPath{"QORVAN_ZATCA_PRIVATE_KEY_PATH", std::nullopt};
};

}  // namespace

TEST_F(CreditEInvoice, StageOutcomesOfReturnsAndDebitNotes) {
  // Empty submit functions switch off the remote step, so the rows show what the stage alone
  // decided. That is why complete ETA credentials end at Submitted here and at Valid in the remote
  // test.
  sales::setSalesReturnEInvoiceSubmit(app, {});
  sales::setSalesDebitNoteEInvoiceSubmit(app, {});
  struct Case {
    const char* name;
    std::string area, table, provider, vat, secret;
    bool deleteInvoice;
    // The note is the expected error column; "<null>" in both means the stage wrote nothing.
    std::string status, note;
  } cases[] = {
      {"return, ETA without secret", "sales-returns", "salesReturn", "ETA", "1", "", false, "Pending",
       "etaCredentialsMissing"},
      {"debit note, ETA complete", "sales-debit-notes", "salesDebitNote", "ETA", "1", "secret", false, "Submitted",
       "etaRemotePending"},
      {"return, ZATCA", "sales-returns", "salesReturn", "ZATCA", "300000000000003", "", false, "Valid", ""},
      {"debit note, ZATCA", "sales-debit-notes", "salesDebitNote", "ZATCA", "300000000000003", "", false, "Valid", ""},
      {"return, ZATCA without VAT", "sales-returns", "salesReturn", "ZATCA", "", "", false, "Rejected",
       "zatcaSellerOrVatMissing"},
      {"return, invoice deleted", "sales-returns", "salesReturn", "ZATCA", "300000000000003", "", true, "Rejected",
       "zatcaCreditNoteBillingReferenceMissing"},
      {"debit note, invoice deleted", "sales-debit-notes", "salesDebitNote", "ZATCA", "300000000000003", "", true,
       "Rejected", "zatcaDebitNoteBillingReferenceMissing"},
      {"provider None", "sales-returns", "salesReturn", "None", "1", "", false, "<null>", "<null>"},
  };
  for (const auto& c : cases) {
    provider(c.provider, c.vat, c.secret);
    // Each case sells a new invoice, since some cases delete theirs and the others need a live one
    // to refer to.
    const int64_t inv = soldInvoice();
    const int64_t id = postedDoc(c.area, inv, c.deleteInvoice);
    const auto r = row(c.table, id);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.error, c.note) << c.name;
    // Without a provider there is no payload, and parsing "<null>" as JSON would throw.
    if (c.status == "<null>") continue;
    EXPECT_EQ(r.uuid.size(), 36u) << c.name;
    const json p = json::parse(r.payload);
    EXPECT_EQ(p["documentTypeCode"], c.table == "salesReturn" ? "381" : "383") << c.name;
    // The deleted invoice leaves the reference empty, which is the reason given in the rejection
    // note. The payload is stored all the same.
    EXPECT_EQ(p["billingReferenceId"], c.deleteInvoice ? "" : documentNo(inv)) << c.name;
    EXPECT_EQ(p["netTotal"], 100) << c.name;
    EXPECT_EQ(p["taxTotal"], 15) << c.name;
    // A hash is present only for the ZATCA documents that came out Valid.
    EXPECT_EQ(p.contains("invoiceHash"), c.status == "Valid") << c.name;
    // Until a remote step has answered, the document's own UUID serves as its QR value.
    if (c.provider == "ETA") {
      EXPECT_EQ(r.qr, r.uuid) << c.name;
    }
    if (c.status == "Rejected") {
      EXPECT_EQ(r.qr, "") << c.name;
    }
    if (c.status == "Valid") {
      EXPECT_NE(r.qr, "") << c.name;
    }
  }
}

TEST_F(CreditEInvoice, AReturnWhoseQrCannotBeBuiltStaysPendingUntilItsRetry) {
  sales::setSalesReturnEInvoiceSubmit(app, {});
  provider("ZATCA", "300000000000003");
  std::string name;
  // The letter takes two bytes in UTF-8, so 150 of them make 300 bytes, more than the 255 that the
  // one-byte length of a ZATCA QR field can express.
  for (int i = 0; i < 150; ++i) name += "م";
  m->exec("UPDATE \"branch\" SET \"branchTxt\" = ? WHERE \"branchId\" = ?", {name, branch});
  const int64_t id = postedDoc("sales-returns", soldInvoice());
  auto r = row("salesReturn", id);
  EXPECT_EQ(r.status, "Pending");
  EXPECT_EQ(r.error, "zatcaQrFailed");
  EXPECT_EQ(r.qr, "");
  // A short name removes the cause, and the retry must pick it up from the branch as it is now.
  m->exec("UPDATE \"branch\" SET \"branchTxt\" = 'Seller Co' WHERE \"branchId\" = ?", {branch});
  auto retried = call("POST", "/api/v1/sales-returns/" + std::to_string(id) + "/e-invoice/retry");
  ASSERT_EQ(retried.status, 200) << retried.res.body;
  r = row("salesReturn", id);
  EXPECT_EQ(r.status, "Valid");
  EXPECT_NE(r.qr, "");
}

TEST_F(CreditEInvoice, RemoteStepOfAReturnAndTheZatcaGate) {
  provider("ETA", "100200300");
  const int64_t inv = soldInvoice();
  const int64_t id = postedDoc("sales-returns", inv);
  auto r = row("salesReturn", id);
  EXPECT_EQ(r.status, "Valid") << r.error;
  // The remote step has replaced the UUID that the stage puts here.
  EXPECT_EQ(r.qr, "S-77");
  // Stops the test at once when nothing was sent, because the next lines index the first document.
  ASSERT_EQ(eta.sent(), 1u);
  EXPECT_EQ(eta.documents[0]["documentType"], "C");
  EXPECT_EQ(eta.documents[0]["netAmount"], 100);
  const json p = json::parse(r.payload);
  EXPECT_EQ(p["documentType"], "C");
  EXPECT_EQ(p["billingReferenceId"], documentNo(inv));
  EXPECT_EQ(p["phase"], 1);

  // ZATCA with a reserving dry run: a debit note without billing reference
  // writes nothing and takes no counter; one with a reference takes one.
  provider("ZATCA", "300000000000003");
  // Both settings last until the end of the test, so they cover the two debit notes below but not
  // the return above.
  ScopedSet dry("QORVAN_ZATCA_PHASE2_DRY_RUN", std::string("1"));
  ScopedSet required("QORVAN_ZATCA_REQUIRE_PHASE2", std::string("1"));
  const int64_t orphan = postedDoc("sales-debit-notes", soldInvoice(), true);
  EXPECT_EQ(row("salesDebitNote", orphan).status, "Rejected");
  // The missing reference has to be noticed before a counter is reserved; otherwise a rejected
  // note would use one up.
  EXPECT_EQ(branchCounter(), 0);
  const int64_t note = postedDoc("sales-debit-notes", soldInvoice());
  r = row("salesDebitNote", note);
  EXPECT_EQ(r.status, "Valid");
  // No CSID file: the attempt stops early, its counter is spent all the same.
  EXPECT_EQ(r.error, "zatcaPhase2Pending:notConfigured");
  EXPECT_EQ(json::parse(r.payload)["documentTypeCode"], "383");
  // Exactly one: the rejected note took none, and the second note reserved a single value.
  EXPECT_EQ(branchCounter(), 1);
}

TEST_F(CreditEInvoice, FlushAndRetryOfReturnsAndDebitNotes) {
  // No secret, so both documents wait as Pending with nothing sent.
  provider("ETA", "100200300", "");
  const int64_t ret = postedDoc("sales-returns", soldInvoice());
  const int64_t note = postedDoc("sales-debit-notes", soldInvoice());
  EXPECT_EQ(row("salesReturn", ret).status, "Pending");
  auto f = call("POST", "/api/v1/sales-returns/e-invoice/flush");
  ASSERT_EQ(f.status, 200) << f.res.body;
  // The whole list is compared, so the debit note, pending as well, must not show up in the flush
  // of returns. The secret is still missing, and the return therefore stays Pending with ok false.
  EXPECT_EQ(f.json()["results"],
            json::parse(R"([{"id":)" + std::to_string(ret) +
                        R"(,"eInvoiceStatus":"Pending","eInvoiceError":"etaCredentialsMissing","ok":false}])"));
  // With the secret the retry sends it.
  provider("ETA", "100200300", "secret");
  auto r = action("sales-debit-notes", note, "e-invoice/retry");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["eInvoiceStatus"], "Valid");
  EXPECT_EQ(eta.documents.back()["documentType"], "D");
  // It is Valid by now, and a second retry must not send it again.
  EXPECT_EQ(refusal(action("sales-debit-notes", note, "e-invoice/retry")), "409 eInvoiceNotRetryable");
  // The return is still waiting from before the secret was set. This flush finds the secret and
  // completes that one document, well within the limit of 5.
  f = call("POST", "/api/v1/sales-returns/e-invoice/flush", R"({"limit":5})");
  EXPECT_EQ(f.json()["okCount"], 1);
  // A draft has not been through the post stage, so there is nothing to retry; an ID that does not
  // exist is refused with 404 instead.
  const int64_t draft = created("sales-returns", returnBody(soldInvoice(), 1));
  EXPECT_EQ(refusal(action("sales-returns", draft, "e-invoice/retry")), "409 documentNotPosted");
  EXPECT_EQ(refusal(action("sales-returns", 987654, "e-invoice/retry")), "404 notFound");
}
