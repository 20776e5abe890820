// Cash on delivery through the real router: the status word of what came
// in, what is stored, the one journal entry per delivery, and the variance
// list.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "delivery_fixture.hpp"
#include "sales/till/branch_settings.hpp"
#include "sales/delivery_cod.hpp"
#include "support/detail_cards.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

// The card id that due50() puts on an invoice by default, and so the one credited in the "Cr 61"
// half of the expected entries.
constexpr int64_t kCustomerCard = 61;

// Keeps the order of the reply, because the variance tests compare order as well as content. The
// reply must hold "items": a lookup on a const json does not create a missing key.
std::vector<int64_t> idsOf(const json& reply) {
  std::vector<int64_t> out;
  for (const auto& it : reply["items"]) out.push_back(it["id"]);
  return out;
}

// Adds to the delivery fixture what the cash tests share: a delivery with a known amount due, a
// collection through the route, and direct reads of the tables to hold against what the route
// answers.
class CashOnDelivery : public testsupport::DeliveryHttp {
 protected:
  // The cards the collections post to: cash, the customer, the clearing one.
  void SetUp() override {
    // The base set-up comes first: it prepares the installation, the branches and the signed-in
    // users that the rest of the fixture works with.
    DeliveryHttp::SetUp();
    testsupport::detailCards(inst.ctx(), inst.db(), {51, 61, 77});
  }
  // A delivery of an invoice of 150 with 100 paid and a fee of 10: 50 due.
  int64_t due50(int64_t customerCard = kCustomerCard) {
    // The 50 is 150 - 100; the fee of 10 does not raise it. A customerCard of 0 makes invoice()
    // store NULL, which is how a test gets a delivery without a customer card.
    return delivery(invoice("Delivery", "Draft", 0, 150, 100, customerCard), {{"fee", 10}});
  }
  // Sends the request as the dispatcher of the fixture's own branch and hands back the reply
  // unchecked, so refusals can be tested too. A collection for the other branch has to go through
  // as() with that branch's token.
  testsupport::Reply collect(int64_t d, const json& body) {
    return as(dispatcher, "POST", "/sales-deliveries/" + std::to_string(d) + "/cod-collect", body);
  }
  // The live entries of the delivery as "<number>|<notes>|Dr <card> <amount>|Cr <card> <amount>".
  std::vector<std::string> entries(int64_t d) {
    // IS DISTINCT FROM TRUE also keeps rows whose deleted flag is NULL. The entries come in no set
    // order, which is enough while a test expects at most one of them.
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
        // A line is shown by whichever side is not zero: a debit of 50 gives "|Dr 51 50", and a
        // debit of zero falls through to the credit, "|Cr 61 50".
        const auto dr = l.get_decimal(1);
        s += (dr.is_zero() ? "|Cr " : "|Dr ") + std::to_string(l.get_int64(0)) + " " +
             (dr.is_zero() ? l.get_decimal(2) : dr).to_string();
      }
      out.push_back(s);
    }
    return out;
  }
  // The variance rows as the list read them before its status index: every
  // live delivery of the branch's invoices tested one by one.
  std::vector<int64_t> varianceIdsReadInFull() {
    // The yardstick for the route's list, order included: latest collection first, rows without a
    // time last, the higher id first on a tie. COALESCE turns a NULL status into '', which is none
    // of the four words.
    db::Rows r = inst.db()->query(
        inst.ctx(),
        "SELECT d.\"salesDeliveryId\" FROM \"salesDelivery\" d JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = "
        "d.\"salesDeliverySalesInvoiceId\" WHERE d.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND "
        "si.\"salesInvoiceBranchId\" = ? AND COALESCE(d.\"salesDeliveryCodStatus\", '') IN ('Partial', 'Short', 'Over', "
        "'Waived') ORDER BY d.\"salesDeliveryCodCollectedAt\" DESC NULLS LAST, d.\"salesDeliveryId\" DESC",
        {branch});
    std::vector<int64_t> ids;
    while (r.next()) ids.push_back(r.get_int64(0));
    return ids;
  }
  int64_t varianceCountReadInFull() {
    // Counts with the same conditions as varianceIdsReadInFull(). The two must be changed
    // together, or the total and the page would be checked against different sets.
    return count(
        "SELECT COUNT(*) FROM \"salesDelivery\" d JOIN \"salesInvoice\" si ON si.\"salesInvoiceId\" = "
        "d.\"salesDeliverySalesInvoiceId\" WHERE d.\"salesDeliveryIsDeleted\" IS DISTINCT FROM TRUE AND "
        "si.\"salesInvoiceBranchId\" = ? AND COALESCE(d.\"salesDeliveryCodStatus\", '') IN ('Partial', 'Short', "
        "'Over', 'Waived')",
        {branch});
  }
  void branchSetting(const std::string& key, const std::string& value) {
    // The table has to exist before the insert. The row is a plain INSERT for the fixture's own
    // branch and does not replace a value already there.
    pos::ensurePosBranchSettingSchema(inst.ctx(), inst.db());
    exec(
        "INSERT INTO \"posBranchSetting\" (\"posBranchSettingBranchId\", \"posBranchSettingKey\", "
        "\"posBranchSettingValue\") VALUES (?, ?, ?)",
        {branch, key, value});
  }
};

// Tests the rule on its own, without a server. Zero collected is "Short" only when something was
// due, and "Pending" when nothing was. An amount of 49.999999 against 50 stays "Partial", so the
// comparison allows no rounding margin; parsing from text keeps such digits exact.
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

// Each case runs on a fresh delivery, so no case sees the collection of another. Together they
// show that a payment method is needed only once money is handed in, and that "Waived" stores 0
// and posts no entry even when the body says 20.
TEST_F(CashOnDelivery, CollectionsAndWhatTheyStore) {
  struct Case {
    const char* name;
    json body;
    std::string want;  // "<status> <message>", or "<codStatus> <collected> <entries>"
    // Rows that leave this out get card 61. Only the clearing account case passes 0, and since
    // that test writes no branch setting, there is no account left to credit.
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
    // Only a 200 replaces the refusal text with the stored result. The -1.0 default makes a
    // missing amount show up as "-1" instead of passing for a collection of 0.
    if (r.status == 200) {
      const json item = r.json()["item"];
      got = item.value("codStatus", "") + " " +
            core::Decimal::from_double(item.value("codCollectedAmount", -1.0)).to_string() + " " +
            std::to_string(entries(d).size());
      // The amount due stays 50 whatever was handed in, also for the overpaid and the waived
      // delivery.
      EXPECT_EQ(item["codExpectedAmount"], 50.0) << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(refusal(collect(0, json::object())), "400 invalidId");

  // The reference with the wallet and the cheque, on a collection of nothing.
  auto r = collect(due50(), {{"codCollectionReference", "R"}, {"walletCode", "W"}, {"chequeNo", "12"}});
  // The body names neither an amount nor a method and is still accepted. The wallet code follows
  // the reference after " / ", and the cheque number comes last behind "cheque:".
  EXPECT_EQ(r.json()["item"]["codCollectionReference"], "R / W cheque:12");
}

TEST_F(CashOnDelivery, JournalEntry) {
  const int64_t d = due50();
  ASSERT_EQ(collect(d, {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}).status, 200);
  const std::string number = "JE-COD-" + std::to_string(d);
  // The fixture's counter still stands at the invoice that due50() just wrote, so this rebuilds
  // its document number, such as SI-00001. It must be read before another invoice is made.
  const std::string doc = fmt::format("SI-{:05}", invoices);
  EXPECT_EQ(entries(d), std::vector<std::string>{number + "|COD collection " + doc + "|Dr 51 50|Cr 61 50"});

  // Without a customer card the clearing account of the branch is credited.
  branchSetting("pos.cod.clearingAccountCardId", "77");
  // The 0 leaves the invoice without a customer card, so the credit has to come from the setting
  // written just above.
  const int64_t clearing = due50(0);
  ASSERT_EQ(collect(clearing, {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}).status, 200);
  // Stops the test here if there is no entry, since the next line reads element 0.
  ASSERT_EQ(entries(clearing).size(), 1u);
  EXPECT_NE(entries(clearing)[0].find("|Cr 77 50"), std::string::npos) << entries(clearing)[0];
}

// A corrected collection leaves one live entry of what is stored; nothing
// handed in leaves none.
TEST_F(CashOnDelivery, CorrectionsKeepOneLiveEntry) {
  const int64_t d = due50();
  // Built once for all the steps: a correction keeps the number and the notes of the entry, and
  // only the amounts differ.
  const std::string head = "JE-COD-" + std::to_string(d) + "|COD collection " + fmt::format("SI-{:05}", invoices);
  // The steps run in order on one delivery: a first collection, a higher correction, the same
  // amount sent again, and then nothing. The repeated 50 must not add a second entry, and the
  // closing 0 must take the live one away although a method is still sent.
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
  // Several rounds, each on a new delivery, give the two requests more chances to overlap in
  // different ways.
  for (int round = 0; round < 5; ++round) {
    const int64_t d = due50();
    std::vector<int> codes(2);
    auto run = [&](int i, double amount) {
      // Each thread writes its own element of a vector that is already at full size, so the codes
      // need no lock. They are read only after both joins.
      codes[i] = collect(d, {{"codCollectedAmount", amount}, {"paymentMethodId", cash}}).status;
    };
    std::thread a(run, 0, 50.0), b(run, 1, 30.0);
    a.join();
    b.join();
    EXPECT_EQ(codes, (std::vector<int>{200, 200}));
    const auto live = entries(d);
    ASSERT_EQ(live.size(), 1u);
    // Either request may win, so the test does not fix the amount. It reads what the delivery
    // holds and requires the one live entry to carry the same figure.
    const std::string stored = inst.db()
                                   ->query_row(inst.ctx(),
                                               "SELECT \"salesDeliveryCodCollectedAmount\" FROM \"salesDelivery\" "
                                               "WHERE \"salesDeliveryId\" = ?",
                                               {d})
                                   ->get_decimal(0)
                                   .to_string();
    // The closing "|" makes the amount match whole: a stored 5 would not be found in "|Dr 51 50|".
    EXPECT_NE(live[0].find("|Dr 51 " + stored + "|"), std::string::npos) << live[0] << " stored " << stored;
  }
}

TEST_F(CashOnDelivery, VarianceList) {
  const int64_t partial = due50(), over = due50(), collected = due50(), pending = due50();
  ASSERT_EQ(collect(partial, {{"codCollectedAmount", 30}, {"paymentMethodId", cash}}).status, 200);
  ASSERT_EQ(collect(over, {{"codCollectedAmount", 55}, {"paymentMethodId", cash}}).status, 200);
  ASSERT_EQ(collect(collected, {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}).status, 200);
  // An invoice of the other branch, collected with 0 by that branch's own dispatcher. It is a
  // variance there and must not appear in the list read below.
  const int64_t theirs = delivery(invoice("Delivery", "Draft", otherBranch), {{"fee", 10}}, &otherDispatcher);
  ASSERT_EQ(as(otherDispatcher, "POST", "/sales-deliveries/" + std::to_string(theirs) + "/cod-collect",
               {{"codCollectedAmount", 0}})
                .status,
            200);
  auto r = as(dispatcher, "GET", "/sales-deliveries/cod-variances").json();
  std::map<int64_t, double> variance;
  for (const auto& it : r["items"]) variance[it["id"]] = it["codVarianceAmount"];
  // The variance is collected minus expected: 30 - 50 = -20 and 55 - 50 = 5. The full collection
  // and the one never collected are missing from the map.
  EXPECT_EQ(variance, (std::map<int64_t, double>{{partial, -20.0}, {over, 5.0}}));
  EXPECT_EQ(r["totalCount"], 2);
  EXPECT_EQ(r["pageSize"], 500);
  EXPECT_EQ(r["truncated"], false);
  (void)pending;

  // A full page is marked and counted.
  const int64_t inv = invoice();
  {
    db::Tx tx = inst.db()->begin(inst.ctx());
    // With the two variances above, 499 more make 501, one over the page of 500. That is the
    // smallest number that has to set the truncated flag.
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

TEST_F(CashOnDelivery, VarianceListReadsOnlyTheDeliveriesOfItsStatuses) {
  const int64_t mine = invoice(), theirs = invoice("Delivery", "Draft", otherBranch);
  // One row for each way into or out of the list: the four words, a deleted row, the other branch,
  // the statuses outside the list, NULL, the empty string and a word in the wrong case.
  struct Row {
    const char* status;  // nullptr: NULL
    const char* at;      // nullptr: never collected
    double expected, collected;
    bool deleted;
    int64_t invoice;
    int64_t id = 0;
  } rows[] = {
      {"Partial", "2026-03-02 10:00:00", 50, 30, false, mine},  // 0
      {"Short", "2026-03-04 10:00:00", 40, 0, false, mine},     // 1
      {"Over", nullptr, 10, 12.5, false, mine},                 // 2: never collected, last
      {"Waived", "2026-03-04 10:00:00", 25, 0, false, mine},    // 3: ties with 1, the higher id first
      {"Short", "2026-03-05 10:00:00", 5, 0, true, mine},       // deleted
      {"Over", "2026-03-05 10:00:00", 5, 9, false, theirs},     // the other branch
      {"Collected", "2026-03-06 10:00:00", 5, 5, false, mine},
      {"Pending", nullptr, 5, 0, false, mine},
      {nullptr, nullptr, 5, 0, false, mine},
      {"", nullptr, 5, 0, false, mine},
      {"partial", "2026-03-06 10:00:00", 5, 1, false, mine},  // the words are matched exactly
  };
  // Taken by reference so that the new id stays in the row; the expectations below name deliveries
  // by their place in this table.
  for (Row& r : rows) {
    r.id =
        id("INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryStatus\", "
           "\"salesDeliveryCodStatus\", \"salesDeliveryCodCollectedAt\", \"salesDeliveryCodExpectedAmount\", "
           "\"salesDeliveryCodCollectedAmount\", \"salesDeliveryIsDeleted\") VALUES (?, 'Delivered', ?, "
           "CAST(? AS TIMESTAMP), ?, ?, ?) RETURNING \"salesDeliveryId\"",
           {r.invoice, r.status ? db::Value(std::string(r.status)) : db::Value(),
            r.at ? db::Value(std::string(r.at)) : db::Value(), D(r.expected), D(r.collected), r.deleted});
  }
  // Many more deliveries of the branch outside the list.
  {
    db::Tx tx = inst.db()->begin(inst.ctx());
    // A hundred each of NULL, "Pending" and "Collected", by i % 3. None belongs in the list, so
    // reading them would show in the count of records.
    for (int i = 0; i < 300; ++i) {
      tx.exec(inst.ctx(),
              "INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryStatus\", "
              "\"salesDeliveryCodExpectedAmount\", \"salesDeliveryCodStatus\") VALUES (?, 'Delivered', 5, ?)",
              {mine, i % 3 == 0 ? db::Value() : db::Value(std::string(i % 3 == 1 ? "Pending" : "Collected"))});
    }
    tx.commit();
  }
  auto list = [&] { return as(dispatcher, "GET", "/sales-deliveries/cod-variances").json(); };
  // The first list makes the index, the second runs again the schema steps
  // that DDL set going: the third is a steady one.
  ASSERT_EQ(list()["status"], "ok");
  ASSERT_EQ(list()["status"], "ok");

  const int64_t before = testsupport::recordReads(inst.db(), "salesDelivery");
  const json r = list();
  // Taken before varianceIdsReadInFull() runs, because that query reads the same table and would
  // be counted too.
  const int64_t read = testsupport::recordReads(inst.db(), "salesDelivery") - before;
  // Rows 3 and 1 share the latest time, so the higher id leads; row 0 is two days older, and row 2
  // has no time and closes the list.
  EXPECT_EQ(idsOf(r), (std::vector<int64_t>{rows[3].id, rows[1].id, rows[0].id, rows[2].id}));
  EXPECT_EQ(idsOf(r), varianceIdsReadInFull());
  EXPECT_EQ(r["totalCount"], 4);
  EXPECT_EQ(r["truncated"], false);
  std::map<int64_t, double> variance;
  for (const auto& it : r["items"]) variance[it["id"]] = it["codVarianceAmount"];
  EXPECT_EQ(variance, (std::map<int64_t, double>{
                          {rows[0].id, -20.0}, {rows[1].id, -40.0}, {rows[2].id, 2.5}, {rows[3].id, -25.0}}));
  // Item 3 is row 2, whose collection time is NULL; the reply gives it as an empty string.
  EXPECT_EQ(r["items"][3]["codCollectedAt"], "");
  // The six deliveries of the four words, not the 300 others.
  EXPECT_LT(read, 40) << "salesDelivery records read by one list";

  // Collections through the route, each on its own connection, while the
  // list is read: it then answers what a full reading finds.
  const int64_t shortNow = due50(), partialThenFull = due50(), overNow = due50();
  // Puts this delivery in the list as "Partial" first, which makes five, so that its full
  // collection below has to take it out again.
  ASSERT_EQ(collect(partialThenFull, {{"codCollectedAmount", 20}, {"paymentMethodId", cash}}).status, 200);
  ASSERT_EQ(idsOf(list()).size(), 5u);
  std::vector<int> codes(3);
  std::thread a([&] { codes[0] = collect(shortNow, {{"codCollectedAmount", 0}, {"paymentMethodId", cash}}).status; });
  std::thread b([&] {
    codes[1] = collect(partialThenFull, {{"codCollectedAmount", 50}, {"paymentMethodId", cash}}).status;
  });
  std::thread c([&] { codes[2] = collect(overNow, {{"codCollectedAmount", 70}, {"paymentMethodId", cash}}).status; });
  // How many of the collections are in by now depends on timing, so these reads check only that
  // the list answers. Its content is checked after the joins.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list()["status"], "ok");
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(codes, (std::vector<int>{200, 200, 200}));
  const json after = list();
  const std::vector<int64_t> now = idsOf(after);
  EXPECT_EQ(now, varianceIdsReadInFull());
  // The four rows from before plus the new short and over ones; partialThenFull has left. Order
  // was compared just above, so a set is enough here.
  EXPECT_EQ(std::set<int64_t>(now.begin(), now.end()),
            (std::set<int64_t>{rows[0].id, rows[1].id, rows[2].id, rows[3].id, shortNow, overNow}));
  EXPECT_EQ(after["totalCount"], 6);
}

TEST_F(CashOnDelivery, AFullVariancePageIsCountedExactlyWithoutReadingTheRest) {
  const int64_t mine = invoice(), moved = invoice(), theirs = invoice("Delivery", "Draft", otherBranch);
  // The order matters: the inserts below pick a listed status with i % 4 and one outside the list
  // with 4 + i % 2.
  const char* statuses[] = {"Partial", "Short", "Over", "Waived", "Collected", "Pending"};
  // 700 of the list's statuses: 640 newer than the 80 others of the
  // branch, collected on distinct minutes, and 60 of an invoice that
  // moves branch below.
  auto write = [&](db::Tx& tx, int64_t inv, const std::string& status, int minute) {
    tx.exec(inst.ctx(),
            "INSERT INTO \"salesDelivery\" (\"salesDeliverySalesInvoiceId\", \"salesDeliveryStatus\", "
            "\"salesDeliveryCodStatus\", \"salesDeliveryCodCollectedAt\", \"salesDeliveryCodExpectedAmount\", "
            "\"salesDeliveryCodCollectedAmount\") VALUES (?, 'Delivered', ?, DATEADD(CAST(? AS INTEGER) MINUTE TO "
            "TIMESTAMP '2026-01-01 00:00:00'), 50, 20)",
            {inv, status, minute});
  };
  {
    db::Tx tx = inst.db()->begin(inst.ctx());
    // Gives 160 rows of each listed status, at minutes 10000 to 10639.
    for (int i = 0; i < 640; ++i) write(tx, mine, statuses[i % 4], 10000 + i);
    for (int i = 0; i < 60; ++i) write(tx, moved, statuses[i % 4], 20000 + i);
    for (int i = 0; i < 80; ++i) write(tx, mine, statuses[4 + i % 2], 5000 + i);
    for (int i = 0; i < 50; ++i) write(tx, theirs, "Short", 5000 + i);
    tx.commit();
  }
  auto list = [&] { return as(dispatcher, "GET", "/sales-deliveries/cod-variances").json(); };
  // The total is 640 + 60, without the 80 other statuses and the other branch's 50. The list is
  // asked for twice before the reads are counted, so that its first-time work stays out of the
  // figure.
  ASSERT_EQ(list()["totalCount"], 700);
  ASSERT_EQ(list()["totalCount"], 700);
  const int64_t before = testsupport::recordReads(inst.db(), "salesDelivery");
  json r = list();
  const int64_t read = testsupport::recordReads(inst.db(), "salesDelivery") - before;
  EXPECT_EQ(r["items"].size(), 500u);
  EXPECT_EQ(r["totalCount"], 700);
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["items"][0]["codVarianceAmount"], -30.0);
  // The page's 500 rows, not the 700 again for the total nor the others.
  EXPECT_LT(read, 600) << "salesDelivery records read by one full list";

  // Writers on their own connections at once: collections reversed,
  // deletions, new variances, a status put back, and the invoice of 60 of
  // them moved to the other branch. The total then is what a count of
  // the rows finds.
  struct Write {
    std::string sql;
    std::vector<db::Value> params;
    int newOver = 0;  // new variances written first
  } writes[] = {
      {"UPDATE \"salesDelivery\" SET \"salesDeliveryCodStatus\" = 'Collected' WHERE \"salesDeliverySalesInvoiceId\" = ? "
       "AND \"salesDeliveryCodStatus\" = 'Partial'",
       {mine}},
      {"UPDATE \"salesDelivery\" SET \"salesDeliveryIsDeleted\" = TRUE WHERE \"salesDeliverySalesInvoiceId\" = ? AND "
       "\"salesDeliveryCodStatus\" = 'Short' AND \"salesDeliveryCodCollectedAt\" < TIMESTAMP '2026-01-08 04:00:00'",
       {mine}},
      {"UPDATE \"salesDelivery\" SET \"salesDeliveryCodStatus\" = 'Waived' WHERE \"salesDeliverySalesInvoiceId\" = ? "
       "AND \"salesDeliveryCodStatus\" = 'Pending'",
       {mine},
       100},
      {"UPDATE \"salesInvoice\" SET \"salesInvoiceBranchId\" = ? WHERE \"salesInvoiceId\" = ?", {otherBranch, moved}},
  };
  std::vector<std::thread> writers;
  for (const Write& wr : writes) {
    // Capturing by reference holds because writes, write and the invoice ids all outlive the
    // threads, which are joined further down.
    writers.emplace_back([&] {
      db::Tx tx = inst.db()->begin(inst.ctx());
      // Minutes from 30000 on are later than all the others, so these rows move to the front of
      // the page while it is being read.
      for (int i = 0; i < wr.newOver; ++i) write(tx, mine, "Over", 30000 + i);
      tx.exec(inst.ctx(), wr.sql, wr.params);
      tx.commit();
    });
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list()["status"], "ok");
  for (auto& t : writers) t.join();
  // Counted only after every writer has been joined, so that no commit can fall between this count
  // and the list compared with it.
  const int64_t want = varianceCountReadInFull();
  // 700 - 160 collected - 80 deleted + 100 new + 40 waived - 60 moved.
  EXPECT_EQ(want, 540);
  r = list();
  EXPECT_EQ(r["totalCount"], want);
  EXPECT_EQ(r["truncated"], true);
  std::vector<int64_t> page = varianceIdsReadInFull();
  // Cuts the 540 ids down to the page of 500. With fewer than 500, resize would fill up with
  // zeros, so this relies on the count checked above.
  page.resize(500);
  EXPECT_EQ(idsOf(r), page);
}

}  // namespace
