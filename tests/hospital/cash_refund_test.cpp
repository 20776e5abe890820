// The patient cash refund on a real database: its refusals, the texts of a
// refund without notes and with long ones, the posted entry from the
// patient's card to the till with commission and tax, the draft a failed
// post leaves, and the post by id of each status and of two posts at once.
#include <gtest/gtest.h>

#include <thread>

#include "billing_fixture.hpp"
#include "hospital/cash_refund.hpp"

namespace qorvan::testsupport {
namespace {

// Pays cash back to a patient by calling the refund functions directly, without the router, and
// checks the payment voucher and journal entry they leave. A refund reports failure in its result,
// while a post by id throws, which the helper turns into a string to compare. The fault hook makes
// the posting step fail after the voucher is written, which is how the tests get drafts. It stays
// set across calls, so a test clears it before posting those drafts.
class CashRefund : public HospitalBilling {
 protected:
  // Clears the hook here as well, because a failed ASSERT leaves a test before its own reset, and
  // the fault would then reach the next test.
  void TearDown() override {
    hospital::testing::setRefundPostFault(nullptr);
    HospitalBilling::TearDown();
  }
  // 100 unless the case names its amount.
  clinic::CashRefundResult refund(clinic::PatientCashRefund r, const char* amount = "100") {
    r.amount = core::Decimal::parse(amount);
    // Only an id of 0 is filled in. A case can therefore send -1 to reach the refund as a missing
    // patient, or 9999 as an unknown method.
    if (r.patientID == 0) r.patientID = patient;
    if (r.paymentMethodID == 0) r.paymentMethodID = cash;
    r.branchID = branch;
    r.userID = 1;
    return hospital::createPostedPatientCashRefundPV(inst.ctx(), inst.db(), r);
  }
  // Gives "ok" or the error's code, falling back to its text when it has no code.
  std::string postByID(int64_t id) {
    try {
      hospital::postPatientCashRefundPaymentVoucherByID(inst.ctx(), inst.db(), 1, id);
      return "ok";
    } catch (const core::Error& e) {
      return e.code().empty() ? e.text() : e.code();
    }
  }
  std::string status(int64_t pv) {
    return text("SELECT \"paymentVoucherStatus\" FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ?", {pv});
  }
};

TEST_F(CashRefund, RefusalsWriteNothing) {
  const int64_t vendor = party("Supplier", 1);
  // Amounts are kept as text so that 0.0000001 reaches the decimal parser exactly as written.
  const struct {
    const char* name;
    clinic::PatientCashRefund r;
    const char* amount;
    std::string want;
  } cases[] = {
      {"no amount", {}, "0", "invalidAmount"},
      {"below a millionth", {}, "0.0000001", "invalidAmount"},
      {"no patient", {.patientID = -1}, "100", "invalidAmount"},
      {"a vendor", {.patientID = vendor}, "100", "invalidCustomer"},
      {"an unknown method", {.paymentMethodID = 9999}, "100", "paymentMethodRequired"},
  };
  for (const auto& c : cases) {
    const auto out = refund(c.r, c.amount);
    EXPECT_EQ(out.error, c.want) << c.name;
    EXPECT_EQ(out.paymentVoucherID, 0) << c.name;
  }
  // Counted once after the loop, so a voucher left by one of the refusals would show.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"paymentVoucher\""), 0);
}

TEST_F(CashRefund, TheRefundTexts) {
  // The allocation note starts with "patientCashRefund ", 18 characters, and ends at 222 in all:
  // 222 - 18 leaves 204 of the notes. The header and the pay line keep the full 222.
  const std::string long222(222, 'n');
  const struct {
    const char* name;
    std::string notes, wallet;
    std::string header, alloc;
  } cases[] = {
      {"blank", "  ", "", "Patient cash refund", "patientCashRefund Patient cash refund"},
      {"long", long222, "", long222, "patientCashRefund " + long222.substr(0, 204)},
      {"a wallet", "Back", "W-7", "Back wallet:W-7", "patientCashRefund Back wallet:W-7"},
  };
  // Blank notes fall back to a standard text, and a wallet code is appended to the notes that were
  // given.
  for (const auto& c : cases) {
    clinic::PatientCashRefund r{.notes = c.notes};
    r.details.walletCode = c.wallet;
    const auto out = refund(r);
    ASSERT_EQ(out.error, "") << c.name;
    EXPECT_EQ(text("SELECT \"paymentVoucherNotes\" FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ?",
                   {out.paymentVoucherID}),
              c.header)
        << c.name;
    EXPECT_EQ(text("SELECT \"paymentVoucherPayLineNotes\" FROM \"paymentVoucherPayLine\" WHERE \"paymentVoucherId\" = ?",
                   {out.paymentVoucherID}),
              c.header)
        << c.name;
    EXPECT_EQ(text("SELECT \"paymentVoucherAllocLineNotes\" FROM \"paymentVoucherAllocLine\" WHERE "
                   "\"paymentVoucherId\" = ?",
                   {out.paymentVoucherID}),
              c.alloc)
        << c.name;
    EXPECT_EQ(status(out.paymentVoucherID), "Posted") << c.name;
  }
  // The wallet code is also stored by itself as the instrument reference. The pay line is found by
  // its note, which only the wallet case produces.
  EXPECT_EQ(text("SELECT \"paymentVoucherPayLineInstrumentRef\" FROM \"paymentVoucherPayLine\" WHERE "
                 "\"paymentVoucherPayLineNotes\" = 'Back wallet:W-7'"),
            "W-7");
}

TEST_F(CashRefund, AFailedPostLeavesTheDraftThatPostsLater) {
  // Fails the post after the draft has its number, so the result carries an error together with a
  // voucher id and document number.
  hospital::testing::setRefundPostFault([](int64_t) { throw core::Error::coded("recordLocked"); });
  const auto out = refund({});
  EXPECT_EQ(out.error, "recordLocked");
  ASSERT_GT(out.paymentVoucherID, 0);
  EXPECT_EQ(out.documentNo, "PV-00001");
  EXPECT_EQ(status(out.paymentVoucherID), "Draft");
  hospital::testing::setRefundPostFault(nullptr);

  // Commission and its tax on the pay line leave the till with the amount.
  detailCards(inst.ctx(), inst.db(), {801, 802});
  exec(
      "UPDATE \"paymentVoucherPayLine\" SET \"paymentVoucherPayLineCommissionAmount\" = 4, "
      "\"paymentVoucherPayLineCommissionTaxAmount\" = 0.6, \"paymentVoucherPayLineCommissionGlAccountCardId\" = 801, "
      "\"paymentVoucherPayLineCommissionTaxGlAccountCardId\" = 802 WHERE \"paymentVoucherId\" = ?",
      {out.paymentVoucherID});
  EXPECT_EQ(postByID(out.paymentVoucherID), "ok");
  // The till pays 100 + 4 + 0.6 = 104.6, against debits of 100 on the patients' card, 4 for
  // commission and 0.6 for its tax.
  EXPECT_EQ(entryLines("paymentVoucher", out.paymentVoucherID),
            (std::vector<std::string>{"700 0 104.6", "801 4 0", "802 0.6 0", "900 100 0"}));
}

TEST_F(CashRefund, PostingByIDOfEachStatus) {
  // Four drafts: one to post twice, one to cancel, one with its status in lower case, and the last
  // for the two threads.
  hospital::testing::setRefundPostFault([](int64_t) { throw core::Error::coded("recordLocked"); });
  std::vector<int64_t> drafts;
  for (int i = 0; i < 4; ++i) drafts.push_back(refund({}).paymentVoucherID);
  hospital::testing::setRefundPostFault(nullptr);
  // Statuses are set by SQL to put the voucher in the state under test without going through the
  // service.
  exec("UPDATE \"paymentVoucher\" SET \"paymentVoucherStatus\" = 'Cancelled' WHERE \"paymentVoucherId\" = ?",
       {drafts[1]});
  exec("UPDATE \"paymentVoucher\" SET \"paymentVoucherStatus\" = 'draft' WHERE \"paymentVoucherId\" = ?", {drafts[2]});
  // The order matters: the second case posts the voucher the first has just posted, and must
  // succeed without a second entry. Status is matched with its exact case.
  const struct {
    const char* name;
    int64_t id;
    std::string want, after;
    int64_t entries;
  } cases[] = {
      {"draft", drafts[0], "ok", "Posted", 1},
      {"posted again", drafts[0], "ok", "Posted", 1},
      {"cancelled", drafts[1], "invalidStatus", "Cancelled", 0},
      {"draft in lower case", drafts[2], "invalidStatus", "draft", 0},
      {"missing", 9999, "notFound", "<none>", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(postByID(c.id), c.want) << c.name;
    EXPECT_EQ(status(c.id), c.after) << c.name;
    EXPECT_EQ(entries("paymentVoucher", c.id), c.entries) << c.name;
  }

  // Two posts at once: one entry.
  std::string a, b;
  // Each thread writes its own string, and both are read only after the joins.
  std::thread t1([&] { a = postByID(drafts[3]); }), t2([&] { b = postByID(drafts[3]); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, "ok");
  EXPECT_EQ(b, "ok");
  EXPECT_EQ(entries("paymentVoucher", drafts[3]), 1);
  // Two vouchers were posted in this test, drafts[0] and drafts[3], at 100 each; a double post
  // would show 300.
  EXPECT_DOUBLE_EQ(cardNet(900), 200);
}

}  // namespace
}  // namespace qorvan::testsupport
