// A deposit larger than the stay through the real router: applied and
// discharged, the episode stands at the rest and the patient's card shows
// it owed to him (a sales return of the deposit invoice gives the unused
// revenue back); the refund pays it out with its journal and clears both.
#include <gtest/gtest.h>

#include "billing_fixture.hpp"
#include "clinic/hooks.hpp"
#include "core/error.hpp"
#include "hospital/deposit_refunds.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Follows the unused part of an admission deposit through the episode's charges, the patients'
// card (900) and the till (700). Setup admits a patient at 500 a day, takes 1000 in cash and
// applies it, so each test starts with the deposit on the episode and the patient still admitted.
// The tests then discharge, refund or add charges in different orders. On the card a negative net
// is money owed to the patient, and it should come to zero once the credit is paid out.
class DepositRefunds : public HospitalBilling {
 protected:
  void SetUp() override {
    HospitalBilling::SetUp();
    admission = admitID(patient, room({.number = "401", .daily = 500}));
    episode = episodeOf(admission);
    auto d = send("POST", "/api/v1/admission-deposits",
                  {{"admissionId", admission}, {"amount", 1000}, {"paymentMethodId", cash}});
    ASSERT_EQ(d.status, 200) << d.res.body;
    deposit = d.json().value("id", int64_t{0});
    depositInvoice = d.json().value("salesInvoiceId", int64_t{0});
    auto a = call("POST", path("admission-deposits", deposit, "/apply"));
    ASSERT_EQ(a.status, 200) << a.res.body;
  }
  // The default of -1 keeps a missing field apart from a credit that is really 0.
  double creditLeft() {
    auto r = get(path("admissions", admission, "/deposit-refund"));
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("creditLeft", -1.0);
  }
  Reply refund(json body) { return send("POST", path("admissions", admission, "/deposit-refund"), body); }
  // Sums the approved live charge lines of the episode. The applied deposit counts against the
  // charges, so the total can be negative: 500 - 1000 = -500.
  double episodeTotal() {
    return money(
        "SELECT COALESCE(SUM(\"visitChargeLineAmount\"), 0) FROM \"visitChargeLine\" WHERE "
        "\"visitChargeLineEpisodeId\" = ? AND \"visitChargeLineIsDeleted\" IS DISTINCT FROM TRUE AND "
        "\"visitChargeLineStatus\" = 'Approved'",
        {episode});
  }
  // Counts posted returns over the whole table, not just those of this deposit.
  int64_t returns() {
    return count(
        "SELECT COUNT(*) FROM \"salesReturn\" WHERE \"salesReturnStatus\" = 'Posted' AND "
        "\"salesReturnIsDeleted\" IS DISTINCT FROM TRUE");
  }
  int64_t admission = 0, episode = 0, deposit = 0, depositInvoice = 0;
};

TEST_F(DepositRefunds, TheUnusedPartIsOwedAfterDischargeAndTheRefundClearsIt) {
  ASSERT_GT(depositInvoice, 0);
  auto out = call("POST", path("admissions", admission, "/discharge"));
  ASSERT_EQ(out.status, 200) << out.res.body;
  EXPECT_DOUBLE_EQ(out.json().value("approvedChargesTotal", 0.0), -500);
  // The stay of 500 took half of the 1000: the episode stands at -500 and
  // the card owes the patient 500; the till holds the 1000.
  EXPECT_DOUBLE_EQ(episodeTotal(), -500);
  EXPECT_DOUBLE_EQ(cardNet(900), -500);
  EXPECT_DOUBLE_EQ(cardNet(700), 1000);
  EXPECT_DOUBLE_EQ(creditLeft(), 500);
  // One return of 500 against the deposit's own invoice brings the card from 0 to -500. No cash
  // moves with it, so the till keeps its 1000.
  EXPECT_EQ(returns(), 1);
  EXPECT_DOUBLE_EQ(money("SELECT \"salesReturnNetTotal\" FROM \"salesReturn\" WHERE "
                         "\"salesReturnOriginalSalesInvoiceId\" = ?",
                         {depositInvoice}),
                   500);

  // The second case is over the credit by 0.01. The last one sends no amount, so it is the method
  // that is refused.
  const struct {
    const char* name;
    json body;
    std::string want;
  } refused[] = {
      {"no method", {{"amount", 100}}, "400 paymentMethodRequired"},
      {"more than is left", {{"amount", 500.01}, {"paymentMethodId", cash}}, "400 refundExceedsCredit"},
      {"a negative amount", {{"amount", -1}, {"paymentMethodId", cash}}, "400 invalidAmount"},
      {"an unknown method", {{"paymentMethodId", 9999}}, "400 paymentMethodRequired"},
  };
  for (const auto& c : refused) EXPECT_EQ(refusal(refund(c.body)), c.want) << c.name;
  EXPECT_EQ(refusal(send("POST", path("admissions", 9999, "/deposit-refund"), {{"paymentMethodId", cash}})),
            "404 notFound");
  // Nothing of the refusals stays: the credit, the card and the till as they were.
  EXPECT_DOUBLE_EQ(creditLeft(), 500);
  EXPECT_DOUBLE_EQ(cardNet(900), -500);
  EXPECT_DOUBLE_EQ(cardNet(700), 1000);

  // Without an amount the whole remaining credit is paid out.
  auto r = refund({{"paymentMethodId", cash}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_DOUBLE_EQ(r.json().value("refunded", 0.0), 500);
  EXPECT_DOUBLE_EQ(r.json().value("creditLeft", -1.0), 0);
  const int64_t pv = r.json().value("paymentVoucherId", int64_t{0});
  ASSERT_GT(pv, 0);
  EXPECT_EQ(text("SELECT \"paymentVoucherStatus\" FROM \"paymentVoucher\" WHERE \"paymentVoucherId\" = ?", {pv}),
            "Posted");
  // The refund debits the patients' card and credits the till with 500, which takes the card from
  // -500 to 0 and the till from 1000 to 500.
  EXPECT_EQ(entryLines("paymentVoucher", pv), (std::vector<std::string>{"700 0 500", "900 500 0"}));
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
  EXPECT_DOUBLE_EQ(cardNet(700), 500);
  // The payout also reaches the episode, bringing it from -500 to 0; otherwise the same credit
  // could be drawn again.
  EXPECT_DOUBLE_EQ(episodeTotal(), 0);
  EXPECT_DOUBLE_EQ(creditLeft(), 0);
  EXPECT_EQ(refusal(refund({{"paymentMethodId", cash}})), "400 noDepositCredit");
  // Settled again, nothing more is returned.
  hospital::settleAdmissionDepositCredit(inst.ctx(), inst.db(),
                                         {.episodeID = episode, .patientID = patient, .userID = 0, .branchID = branch});
  EXPECT_EQ(returns(), 1);
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
}

TEST_F(DepositRefunds, APartRefundedBeforeDischargeIsNotCreditedTwice) {
  // Still admitted: the card shows the credit before money leaves on it.
  auto r = refund({{"paymentMethodId", cash}, {"amount", 200}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  // The credit of 500 is put on the card and 200 of it paid out: -500 + 200 = -300.
  EXPECT_DOUBLE_EQ(cardNet(900), -300);
  EXPECT_DOUBLE_EQ(creditLeft(), 300);
  auto out = call("POST", path("admissions", admission, "/discharge"));
  ASSERT_EQ(out.status, 200) << out.res.body;
  // Discharge must not return the 500 a second time. There is still one return and the card stays
  // at -300.
  EXPECT_EQ(returns(), 1);
  EXPECT_DOUBLE_EQ(cardNet(900), -300);
  EXPECT_DOUBLE_EQ(episodeTotal(), -300);
  ASSERT_EQ(refund({{"paymentMethodId", cash}}).status, 200);
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
  // The till paid 200 and then 300 of its 1000.
  EXPECT_DOUBLE_EQ(cardNet(700), 500);
}

TEST_F(DepositRefunds, ACreditThatCannotBePostedKeepsThePatientAdmitted) {
  // Takes the current hooks and changes one of them, so the rest of the discharge runs as usual.
  clinic::HospitalHooks h = clinic::hospitalHooks(app);
  h.settleDepositCredit = [](const core::Context&, const std::shared_ptr<db::Database>&,
                             const clinic::DepositCreditSettle&) {
    throw core::Error::coded("customerAccountRequired");
  };
  clinic::replaceHospitalHooks(app, h);
  auto out = call("POST", path("admissions", admission, "/discharge"));
  // The reply has its own code for the failed step and passes the cause on as the detail.
  EXPECT_EQ(refusal(out), "400 depositCreditFailed");
  EXPECT_EQ(out.json().value("detail", ""), "customerAccountRequired");
  // A failed settlement stops the discharge as a whole: the patient stays admitted, with no return
  // and nothing on the card.
  EXPECT_EQ(text("SELECT \"admissionStatus\" FROM \"admission\" WHERE \"admissionId\" = ?", {admission}), "Admitted");
  EXPECT_EQ(returns(), 0);
  EXPECT_DOUBLE_EQ(cardNet(900), 0);
}

TEST_F(DepositRefunds, AStayLargerThanTheDepositLeavesNothingToRefund) {
  // Adds 700 to the stay of 500, so the charges of 1200 exceed the deposit by 200.
  send("POST", path("visit-episodes", episode, "/charge-lines"),
       {{"sourceKind", "ManualSupply"}, {"lineKind", "ManualCharge"}, {"notes", "Drip"}, {"qty", 1}, {"unitPrice", 700}});
  auto out = call("POST", path("admissions", admission, "/discharge"));
  ASSERT_EQ(out.status, 200) << out.res.body;
  EXPECT_GT(out.json().value("salesInvoiceId", int64_t{0}), 0);
  // The deposit was used up, so no part of its invoice is returned.
  EXPECT_EQ(returns(), 0);
  EXPECT_DOUBLE_EQ(creditLeft(), 0);
  // The invoice of 200 net of the deposit is what the patient owes.
  EXPECT_DOUBLE_EQ(cardNet(900), 200);
  // With no credit left the refund is refused, even though a deposit was paid.
  EXPECT_EQ(refusal(refund({{"paymentMethodId", cash}})), "400 noDepositCredit");
}

}  // namespace
}  // namespace qorvan::testsupport
