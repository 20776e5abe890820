// Cash on delivery through the real router: the status word of what came
// in, what is stored, the one journal entry per delivery, and the variance
// list.
#include <gtest/gtest.h>

#include <thread>

#include "delivery_fixture.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/delivery_cod.hpp"
#include "support/detail_cards.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

constexpr int64_t kCustomerCard = 61;

class CashOnDelivery : public testsupport::DeliveryHttp {
 protected:
  // The cards the collections post to: cash, the customer, the clearing one.
  void SetUp() override {
    DeliveryHttp::SetUp();
    testsupport::detailCards(inst.ctx(), inst.db(), {51, 61, 77});
  }
  // A delivery of an invoice of 150 with 100 paid and a fee of 10: 50 due.
  int64_t due50(int64_t customerCard = kCustomerCard) {
    return delivery(invoice("Delivery", "Draft", 0, 150, 100, customerCard), {{"fee", 10}});
  }
  testsupport::Reply collect(int64_t d, const json& body) {
    return as(dispatcher, "POST", "/sales-deliveries/" + std::to_string(d) + "/cod-collect", body);
  }
  // The live entries of the delivery as "<number>|<notes>|Dr <card> <amount>|Cr <card> <amount>".
  std::vector<std::string> entries(int64_t d) {
    db::Rows e = inst.db()->query(inst.ctx(),
                                  "SELECT \"journalEntryId\", \"journalEntryDocumentNo\", \"journalEntryNotes\" "
                                  "FROM \"journalEntry\" WHERE \"journalEntrySourceType\" = 'salesDeliveryCod' "
                                  "AND \"journalEntrySourceId\" = ? AND \"journalEntryIsDeleted\" IS DISTINCT FROM TRUE",
                                  {d});
    std::vector<std::string> out;
    while (e.next()) {
      std::string s = e.get_string(1) + "|" + e.get_string(2);
      db::Rows l = inst.db()->query(inst.ctx(),
                                    "SELECT \"journalEntryLineAccountCardId\", \"journalEntryLineDebit\", "
                                    "\"journalEntryLineCredit\" FROM \"journalEntryLine\" WHERE \"journalEntryId\" = ? "
                                    "ORDER BY \"journalEntryLineSortOrder\"",
                                    {e.get_int64(0)});
      while (l.next()) {
        const auto dr = l.get_decimal(1);
        s += (dr.is_zero() ? "|Cr " : "|Dr ") + std::to_string(l.get_int64(0)) + " " +
             (dr.is_zero() ? l.get_decimal(2) : dr).to_string();
      }
      out.push_back(s);
    }
    return out;
  }
  void branchSetting(const std::string& key, const std::string& value) {
    pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
    exec(
        "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\") VALUES (?, ?, ?)",
        {branch, key, value});
  }
};

TEST(CashOnDeliveryRules, StatusFromAmounts) {
  using core::Decimal;
  struct Case {
    const char *expected, *collected, *want;
  } cases[] = {
      {"50", "50", "Collected"}, {"50", "60", "Over"},  {"50", "30", "Partial"},        {"50", "0", "Short"},
      {"0", "5", "Over"},        {"0", "0", "Pending"}, {"50", "49.999999", "Partial"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sales::deriveCodStatus(Decimal::parse(c.expected), Decimal::parse(c.collected)), c.want)
        << c.expected << " / " << c.collected;
  }
}

TEST_F(CashOnDelivery, CollectionsAndWhatTheyStore) {
  struct Case {
    const char* name;
    json body;
    std::string want;  // "<status> <message>", or "<codStatus> <collected> <entries>"
    int64_t customerCard = kCustomerCard;
  } cases[] = {
      {"all of it", {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}, "Collected 50 1"},
      {"more", {{"codCollectedAmount", 60}, {"paymentMethodId", cash}}, "Over 60 1"},
      {"some", {{"codCollectedAmount", 30}, {"paymentMethodId", cash}}, "Partial 30 1"},
      {"nothing", {{"codCollectedAmount", 0}}, "Short 0 0"},
      {"a status in lower case", {{"codCollectedAmount", 50}, {"codStatus", "collected"}}, "400 invalidCodStatus"},
      {"waived", {{"codCollectedAmount", 20}, {"codStatus", "Waived"}}, "Waived 0 0"},
      {"a credit method", {{"codCollectedAmount", 50}, {"paymentMethodId", credit}}, "400 paymentMethodCreditNotAllowed"},
      {"money without a method", {{"codCollectedAmount", 50}}, "400 paymentMethodRequired"},
      {"a negative amount", {{"codCollectedAmount", -1}}, "400 negativeNotAllowed"},
      {"no customer card and no clearing account",
       {{"codCollectedAmount", 50}, {"paymentMethodId", cash}},
       "400 codClearingAccountRequired",
       0},
      {"a body of the wrong shape", {{"codCollectedAmount", "lots"}}, "400 invalidBody"},
  };
  for (const auto& c : cases) {
    const int64_t d = due50(c.customerCard);
    auto r = collect(d, c.body);
    std::string got = refusal(r);
    if (r.status == 200) {
      const json item = r.json()["item"];
      got = item.value("codStatus", "") + " " +
            core::Decimal::from_double(item.value("codCollectedAmount", -1.0)).to_string() + " " +
            std::to_string(entries(d).size());
      EXPECT_EQ(item["codExpectedAmount"], 50.0) << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(refusal(collect(0, json::object())), "400 invalidId");

  // The reference with the wallet and the cheque, on a collection of nothing.
  auto r = collect(due50(), {{"codCollectionReference", "R"}, {"walletCode", "W"}, {"chequeNo", "12"}});
  EXPECT_EQ(r.json()["item"]["codCollectionReference"], "R / W cheque:12");
}

TEST_F(CashOnDelivery, JournalEntry) {
  const int64_t d = due50();
  ASSERT_EQ(collect(d, {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}).status, 200);
  const std::string number = "JE-COD-" + std::to_string(d);
  const std::string doc = fmt::format("SI-{:05}", invoices);
  EXPECT_EQ(entries(d), std::vector<std::string>{number + "|COD collection " + doc + "|Dr 51 50|Cr 61 50"});

  // Without a customer card the clearing account of the branch is credited.
  branchSetting("pos.cod.clearingAccountCardId", "77");
  const int64_t clearing = due50(0);
  ASSERT_EQ(collect(clearing, {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}).status, 200);
  ASSERT_EQ(entries(clearing).size(), 1u);
  EXPECT_NE(entries(clearing)[0].find("|Cr 77 50"), std::string::npos) << entries(clearing)[0];
}

// A corrected collection leaves one live entry of what is stored; nothing
// handed in leaves none.
TEST_F(CashOnDelivery, CorrectionsKeepOneLiveEntry) {
  const int64_t d = due50();
  const std::string head = "JE-COD-" + std::to_string(d) + "|COD collection " + fmt::format("SI-{:05}", invoices);
  struct Step {
    double amount;
    std::vector<std::string> want;
  } steps[] = {
      {30, {head + "|Dr 51 30|Cr 61 30"}},
      {50, {head + "|Dr 51 50|Cr 61 50"}},
      {50, {head + "|Dr 51 50|Cr 61 50"}},
      {0, {}},
  };
  for (const auto& s : steps) {
    ASSERT_EQ(collect(d, {{"codCollectedAmount", s.amount}, {"paymentMethodId", cash}}).status, 200);
    EXPECT_EQ(entries(d), s.want) << s.amount;
  }
}

TEST_F(CashOnDelivery, TwoCollectionsAtOnceLeaveOneEntry) {
  for (int round = 0; round < 5; ++round) {
    const int64_t d = due50();
    std::vector<int> codes(2);
    auto run = [&](int i, double amount) {
      codes[i] = collect(d, {{"codCollectedAmount", amount}, {"paymentMethodId", cash}}).status;
    };
    std::thread a(run, 0, 50.0), b(run, 1, 30.0);
    a.join();
    b.join();
    EXPECT_EQ(codes, (std::vector<int>{200, 200}));
    const auto live = entries(d);
    ASSERT_EQ(live.size(), 1u);
    const std::string stored = inst.db()
                                   ->query_row(inst.ctx(),
                                               "SELECT \"salesDeliveryCodCollectedAmount\" FROM \"salesDelivery\" "
                                               "WHERE \"salesDeliveryId\" = ?",
                                               {d})
                                   ->get_decimal(0)
                                   .to_string();
    EXPECT_NE(live[0].find("|Dr 51 " + stored + "|"), std::string::npos) << live[0] << " stored " << stored;
  }
}

TEST_F(CashOnDelivery, VarianceList) {
  const int64_t partial = due50(), over = due50(), collected = due50(), pending = due50();
  ASSERT_EQ(collect(partial, {{"codCollectedAmount", 30}, {"paymentMethodId", cash}}).status, 200);
  ASSERT_EQ(collect(over, {{"codCollectedAmount", 55}, {"paymentMethodId", cash}}).status, 200);
  ASSERT_EQ(collect(collected, {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}).status, 200);
  const int64_t theirs = delivery(invoice("Delivery", "Draft", otherBranch), {{"fee", 10}}, &otherDispatcher);
  ASSERT_EQ(as(otherDispatcher, "POST", "/sales-deliveries/" + std::to_string(theirs) + "/cod-collect",
               {{"codCollectedAmount", 0}})
                .status,
            200);
  auto r = as(dispatcher, "GET", "/sales-deliveries/cod-variances").json();
  std::map<int64_t, double> variance;
  for (const auto& it : r["items"]) variance[it["id"]] = it["codVarianceAmount"];
  EXPECT_EQ(variance, (std::map<int64_t, double>{{partial, -20.0}, {over, 5.0}}));
  EXPECT_EQ(r["totalCount"], 2);
  EXPECT_EQ(r["pageSize"], 500);
  EXPECT_EQ(r["truncated"], false);
  (void)pending;

  // A full page is marked and counted.
  const int64_t inv = invoice();
  {
    db::Tx tx = inst.db()->begin(inst.ctx());
    for (int i = 0; i < 499; ++i) {
      tx.exec(inst.ctx(),
              "INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryStatus\", "
              "\"salesDeliveryCodExpectedAmount\", \"salesDeliveryCodStatus\") VALUES (?, 'Delivered', 5, 'Short')",
              {inv});
    }
    tx.commit();
  }
  r = as(dispatcher, "GET", "/sales-deliveries/cod-variances").json();
  EXPECT_EQ(r["items"].size(), 500u);
  EXPECT_EQ(r["totalCount"], 501);
  EXPECT_EQ(r["truncated"], true);
}

}  // namespace
