// Payment methods through the real router: the standard tenders and their
// links, the repairs of the ensure, the write rules and the list filters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "banking/bank_accounts.hpp"
#include "banking/banking_fixture.hpp"
#include "banking/payment_method_schema.hpp"
#include "banking/payment_methods.hpp"
#include "core/context.hpp"
#include "db/ensure_once.hpp"
#include "handler/kept_counts.hpp"
#include "ledger/account_card_schema.hpp"
#include "masters/listed_page.hpp"
#include "support/http_call.hpp"
#include "support/record_reads.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::BankingRoutes;
using testsupport::Reply;
using testsupport::statusAndMessage;

namespace {

const std::string kCash = "نقدي (Cash)";
const std::string kPos = "شبكة / مدى (Point of Sale)";

// A schema routine that ensures the payment methods inside itself (a
// voucher's or an invoice's): it holds the process's schema turn meanwhile.
// On a new database other routines' DDL runs meanwhile, after which what was
// remembered runs again.
void ensurePaymentMethodsInsideARoutine(const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
  QORVAN_ENSURE_ONCE(ctx, db);
  db::forgetEnsures();
  banking::ensurePaymentMethodSchema(ctx, db);
}

class PaymentMethods : public BankingRoutes {
 protected:
  int64_t cardByCode(const std::string& code) {
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
    auto r = tx.query_row(ctx, "SELECT \"accountCardId\" FROM \"accountCard\" WHERE \"accountCardCode\" = ?", {code});
    tx.commit();
    return r ? r->get_int64(0) : 0;
  }
  // The seed chart, a cash box and a bank account, both without a card.
  void companyDefaults() {
    ledger::ensureAccountCardSchema(ctx, mainDb.db());
    cashBox = created("/bank-accounts", {{"name", "Safe"}, {"formType", "صندوق مالية (خزنة)"}});
    bank = created("/bank-accounts", {{"name", "Bank"}, {"formType", "حساب بنكي"}});
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_write());
    tx.exec(ctx, sql, params);
    tx.commit();
  }
  json methods(const std::string& query = "") {
    Reply r = send("GET", "/payment-methods?pageSize=1000" + query);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json();
  }
  json byName(const std::string& name) {
    json found = nullptr;
    const json list = methods();
    for (const auto& m : list["items"]) {
      if (m["txt"] == name) found = m;
    }
    return found;
  }
  int64_t liveNamed(const std::string& name) {
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
    auto r = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"paymentMethod\" WHERE TRIM(\"payMethodTxt\") = ? AND "
                          "\"payMethodIsDeleted\" IS DISTINCT FROM TRUE",
                          {name});
    tx.commit();
    return r->get_int64(0);
  }
  json cashBody() {
    return {{"txt", "Till"}, {"type", kCash}, {"bankAccountId", cashBox}, {"accountCardId", cardByCode("111")}};
  }
  int64_t cashBox = 0, bank = 0;
};

TEST_F(PaymentMethods, TheFirstListHoldsTheElevenLinkedTenders) {
  companyDefaults();
  const json j = methods();
  ASSERT_EQ(j["totalCount"], 11);
  EXPECT_FALSE(j.contains("search"));
  EXPECT_FALSE(j.contains("all"));
  const int64_t card111 = cardByCode("111"), card112 = cardByCode("112");
  ASSERT_GT(card111, 0);
  for (int i = 0; i < 11; ++i) {
    const json& m = j["items"][i];
    SCOPED_TRACE(m.dump());
    EXPECT_EQ(m["id"], i + 1);
    EXPECT_EQ(m["txt"], std::string(banking::kStandardTenders[i].Txt));
    EXPECT_EQ(m["type"], std::string(banking::kStandardTenders[i].Type));
    const std::string name = m["txt"];
    if (name == "بطاقات" || name == "فيزا") {
      EXPECT_EQ(m["cardTypeTxt"], "Visa");
    }
    if (name == "مدى") {
      EXPECT_EQ(m["cardTypeTxt"], "مدى");
    }
    if (name == "نقدي") {
      EXPECT_EQ(m["bankAccountId"], cashBox);
      EXPECT_EQ(m["accountCardId"], card111);
    } else if (name == "بطاقات" || name == "فيزا" || name == "تحويل بنكي" || name == "دفع إلكتروني" || name == "مدى") {
      EXPECT_EQ(m["bankAccountId"], bank);
      EXPECT_EQ(m["accountCardId"], card112);
    } else {
      EXPECT_TRUE(m["bankAccountId"].is_null());
      EXPECT_TRUE(m["accountCardId"].is_null());
      EXPECT_TRUE(m["cardTypeId"].is_null());
    }
  }
}

TEST_F(PaymentMethods, WithoutBankAccountsTheTendersHaveNoLinks) {
  const json j = methods();
  ASSERT_EQ(j["totalCount"], 11);
  for (const auto& m : j["items"]) {
    EXPECT_TRUE(m["bankAccountId"].is_null()) << m.dump();
    EXPECT_TRUE(m["accountCardId"].is_null()) << m.dump();
  }
}

TEST_F(PaymentMethods, TheEnsureRepairsAndKeepsTheStandardTenders) {
  companyDefaults();
  methods();
  // A deleted standard tender and a renamed one come back as new rows; one
  // with spaces around its name counts as present.
  ASSERT_EQ(send("DELETE", "/payment-methods/5").status, 200);
  exec("UPDATE \"paymentMethod\" SET \"payMethodTxt\" = 'Voucher' WHERE \"payMethodTxt\" = 'قسيمة'");
  exec("UPDATE \"paymentMethod\" SET \"payMethodTxt\" = ' رصيد متجر ' WHERE \"payMethodTxt\" = 'رصيد متجر'");
  // Amounts, rates, a user's card type on "فيزا", and an inactive cash method.
  const int64_t visa = byName("فيزا")["cardTypeId"];
  exec("UPDATE \"paymentMethod\" SET \"payMethodCardTypeId\" = ? WHERE \"payMethodTxt\" = 'فيزا'", {visa + 1});
  struct Row {
    std::string name, type, min, max, rate;
    bool active;
  };
  const Row rows[] = {
      {"big", "", "10", "1500000", "10000", true}, {"edge", "", "0", "1000000", "10000.5", true},
      {"zero", "", "0", "0", "0", true},           {"neg", "", "0", "0", "-1", true},
      {"asleep", kCash, "0", "0", "1", false},     {"pos", kPos, "0", "0", "1", true},
  };
  for (const Row& r : rows) {
    exec(
        "INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\", \"payMethodMinAmount\", "
        "\"payMethodMaxAmount\", \"payMethodExchangeRate\", \"payMethodIsActive\") VALUES (?, ?, CAST(? AS "
        "DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), CAST(? AS DECIMAL(18,6)), ?)",
        {r.name, r.type, r.min, r.max, r.rate, r.active});
  }
  exec("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodExchangeRate\") VALUES ('nullRate', NULL)");

  const json all = methods()["items"];
  const auto find = [&](const std::string& n) {
    for (const auto& m : all) {
      if (m["txt"] == n) return m;
    }
    return json(nullptr);
  };
  EXPECT_EQ(liveNamed("آجل"), 1);
  EXPECT_GT(find("آجل")["id"].get<int64_t>(), 11);
  EXPECT_EQ(liveNamed("قسيمة"), 1);
  EXPECT_EQ(liveNamed("رصيد متجر"), 1);
  EXPECT_EQ(find("big")["minAmount"], 0);
  EXPECT_EQ(find("big")["maxAmount"], 0);
  EXPECT_EQ(find("big")["exchangeRate"], 10000);
  EXPECT_EQ(find("edge")["maxAmount"], 1000000);
  for (const char* n : {"edge", "zero", "neg", "nullRate"}) EXPECT_EQ(find(n)["exchangeRate"], 1) << n;
  EXPECT_TRUE(find("asleep")["bankAccountId"].is_null());
  EXPECT_EQ(find("فيزا")["cardTypeId"], visa);
  EXPECT_EQ(find("pos")["cardTypeTxt"], "Visa");
  EXPECT_EQ(find("مدى")["cardTypeTxt"], "مدى");
}

TEST_F(PaymentMethods, ASteadyDatabaseEnsureWritesNothing) {
  companyDefaults();
  methods();
  exec("UPDATE \"paymentMethod\" SET \"payMethodDateTime\" = TIMESTAMP '2001-01-01 00:00:00'");
  methods();
  db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*) FROM \"paymentMethod\" WHERE \"payMethodDateTime\" > "
                        "TIMESTAMP '2001-01-01 00:00:00'",
                        {});
  tx.commit();
  EXPECT_EQ(r->get_int64(0), 0);
}

TEST_F(PaymentMethods, WriteRules) {
  companyDefaults();
  const int64_t card = cardByCode("111");
  struct Case {
    json body;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{{"txt", "A"}, {"type", "Cash"}}, 400, "invalidType"},
      {{{"txt", "A"}, {"type", "نقدي"}}, 400, "invalidType"},
      {{{"txt", "A"}, {"type", "نقدي(Cash)"}}, 400, "invalidType"},
      {{{"txt", "A"}, {"type", kCash}}, 400, "bankAccountRequired"},
      {{{"txt", "A"}, {"type", kCash}, {"bankAccountId", 0}}, 400, "bankAccountRequired"},
      {{{"txt", "A"}, {"type", kCash}, {"bankAccountId", -5}}, 400, "bankAccountRequired"},
      {{{"txt", "A"}, {"type", kCash}, {"bankAccountId", cashBox}}, 400, "accountCardRequired"},
      {{{"txt", "A"}, {"type", kPos}, {"bankAccountId", bank}, {"accountCardId", card}}, 400, "cardTypeRequired"},
      {{{"txt", "A"}, {"type", kCash}, {"bankAccountId", 99999}}, 400, "invalidBankAccount"},
      {{{"txt", "نقدي"}, {"type", "Cash"}}, 409, "nameExists"},
      {{{"txt", "  "}}, 400, "nameRequired"},
      {{{"txt", 5}}, 400, "invalid request body"},
  };
  methods();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    EXPECT_EQ(statusAndMessage(send("POST", "/payment-methods", c.body)), std::to_string(c.status) + " " + c.message);
  }
  Reply r = send("POST", "/payment-methods", {{"txt", "Gift"}, {"type", "  "}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  json till = cashBody();
  till.update({{"type", "  " + kCash + "  "}, {"maxAmount", 2000000}});
  r = send("POST", "/payment-methods", till);
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json item = r.json()["item"];
  EXPECT_EQ(item["type"], kCash);
  EXPECT_EQ(item["maxAmount"], 2000000);
  const std::string path = "/payment-methods/" + std::to_string(item["id"].get<int64_t>());
  EXPECT_EQ(send("GET", path).json()["item"]["maxAmount"], 0);
  EXPECT_EQ(statusAndMessage(send("POST", "/payment-methods", {{"txt", "TILL"}})), "409 nameExists");

  // A PUT replaces every column: left-out keys take their defaults.
  exec(
      "UPDATE \"paymentMethod\" SET \"payMethodIsActive\" = FALSE, \"payMethodExchangeRate\" = 3 WHERE "
      "\"payMethodTxt\" = 'Till'");
  r = send("PUT", path, cashBody());
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json()["item"]["isActive"], true);
  EXPECT_EQ(r.json()["item"]["exchangeRate"], 1);
  EXPECT_EQ(statusAndMessage(send("PUT", "/payment-methods/99999", {{"txt", "x"}})), "404 notFound");
  EXPECT_EQ(statusAndMessage(send("PUT", "/payment-methods/99999", {{"txt", ""}})), "400 nameRequired");
  EXPECT_EQ(statusAndMessage(send("GET", "/payment-methods/abc")), "400 invalid id");
  EXPECT_EQ(send("DELETE", path).status, 200);
  EXPECT_EQ(statusAndMessage(send("DELETE", path)), "404 notFound");
  EXPECT_EQ(statusAndMessage(send("GET", path)), "404 notFound");
}

TEST_F(PaymentMethods, ListFiltersAndSorts) {
  methods();
  exec("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodBranchId\") VALUES ('b3', 3)");
  exec("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodBranchId\") VALUES ('b4', 4)");
  exec("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodShowInSales\") VALUES ('hidden', NULL)");
  const auto names = [&](const std::string& q) {
    std::vector<std::string> out;
    const json list = methods(q);
    for (const auto& m : list["items"]) out.push_back(m["txt"]);
    return out;
  };
  const auto has = [](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  auto v = names("&branchId=3");
  EXPECT_TRUE(has(v, "b3") && has(v, "نقدي") && !has(v, "b4"));
  EXPECT_EQ(names("&branchId=abc").size(), 14u);
  v = names("&excludeCredit=yes");
  EXPECT_FALSE(has(v, "آجل"));
  EXPECT_EQ(v.size(), 13u);
  EXPECT_FALSE(has(names("&salesOnly=1"), "hidden"));
  EXPECT_EQ(byName("hidden")["showInSales"], true);
  const json sorted = methods("&sortBy=Name&sortDir=DESC");
  EXPECT_EQ(sorted["sortBy"], "txt");
  EXPECT_EQ(sorted["sortDir"], "desc");
  EXPECT_EQ(sorted["items"][0]["txt"], "نقدي");
  EXPECT_EQ(methods("&sortBy=zzz")["sortBy"], "id");
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 10000) DO BEGIN "
      "INSERT INTO \"paymentMethod\" (\"payMethodTxt\") VALUES ('bulk ' || :i); i = i + 1; END END");
  EXPECT_EQ(statusAndMessage(send("GET", "/payment-methods?all=true")), "400 allTooLarge");
}

// Every call still gets a whole run begun after it was made, but calls that
// meet a run under way share the next one instead of each queueing its own.
TEST_F(PaymentMethods, BusyEnsuresShareRunsAndStillSeeLaterChanges) {
  companyDefaults();
  methods();
  const auto statementsOf = [&](int threads, int calls) {
    std::vector<std::thread> pool;
    std::atomic<int> ready{0}, failures{0};
    const uint64_t before = db::statementsRun();
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        ++ready;
        while (ready.load() < threads) std::this_thread::yield();
        for (int i = 0; i < calls; ++i) {
          try {
            banking::ensurePaymentMethodSchema(ctx, mainDb.db());
          } catch (const std::exception&) {
            ++failures;
          }
        }
      });
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(failures.load(), 0);
    return db::statementsRun() - before;
  };
  const uint64_t one = statementsOf(1, 1);
  ASSERT_GT(one, 0u);
  EXPECT_LT(statementsOf(8, 5), 40 * one);

  // A change made between calls is seen by the next one.
  ASSERT_EQ(send("DELETE", "/payment-methods/1").status, 200);
  banking::ensurePaymentMethodSchema(ctx, mainDb.db());
  EXPECT_EQ(liveNamed("نقدي"), 1);
  EXPECT_EQ(byName("نقدي")["bankAccountId"], cashBox);
}

// The first screens of a new installation ensure the payment methods both
// from a request's own run and inside a routine holding the schema turn: a
// run under way reaches routines of its own (the card types'), so the routine
// beside it must not wait for the run while the run waits for the turn. The
// routine starts at each point of the run in turn.
TEST_F(PaymentMethods, ARunAndARoutineEnsuringThemBesideItDoNotWaitForEachOther) {
  using namespace std::chrono;
  banking::ensurePaymentMethodSchema(ctx, mainDb.db());
  db::forgetEnsures();
  const auto began = steady_clock::now();
  banking::ensurePaymentMethodSchema(ctx, mainDb.db());
  const auto run = steady_clock::now() - began;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    db::forgetEnsures();
    const core::Context limited = core::Context::with_timeout(core::Context::background(), seconds(5));
    std::string failures[2];
    const auto start = steady_clock::now();
    std::thread request([&] {
      try {
        banking::ensurePaymentMethodSchema(limited, mainDb.db());
      } catch (const std::exception& e) {
        failures[0] = e.what();
      }
    });
    std::this_thread::sleep_for(run * round / kRounds);
    std::thread routine([&] {
      try {
        ensurePaymentMethodsInsideARoutine(limited, mainDb.db());
      } catch (const std::exception& e) {
        failures[1] = e.what();
      }
    });
    request.join();
    routine.join();
    EXPECT_EQ(failures[0], "") << "round " << round;
    EXPECT_EQ(failures[1], "") << "round " << round;
    EXPECT_LT(steady_clock::now() - start, seconds(4)) << "round " << round;
  }
  EXPECT_EQ(liveNamed("نقدي"), 1);
}

TEST_F(PaymentMethods, RacingFirstRequestsLeaveElevenTenders) {
  std::vector<std::thread> threads;
  std::vector<int> statuses(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { statuses[i] = send("GET", "/payment-methods").status; });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
  auto r = tx.query_row(ctx,
                        "SELECT COUNT(*) FROM \"paymentMethod\" WHERE \"payMethodIsDeleted\" IS DISTINCT FROM "
                        "TRUE",
                        {});
  tx.commit();
  EXPECT_EQ(r->get_int64(0), 11);
}

// A writing route reaches the step holding a transaction of its own (a
// lock, or its work), begun before the first request of a new database made
// what the step keeps: neither that route nor the requests beside it wait
// for that transaction to end, and the step still runs in full meanwhile.
TEST_F(PaymentMethods, FirstRequestsBesideAnOpenWriterDoNotWaitForIt) {
  // The chart the links read is there already, with its own counts.
  ledger::ensureAccountCardSchema(ctx, mainDb.db());
  db::Tx writer = mainDb->begin(ctx, db::TxOptions::read_write());
  writer.query_row(ctx, "SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  // Routes that reach the step and keep no list counts of their own.
  const char* paths[] = {"/payment-methods/1", "/payment-methods/2", "/payment-methods/3", "/payment-methods/1"};
  std::vector<int> statuses(std::size(paths));
  std::vector<std::thread> side;
  for (size_t i = 0; i < std::size(paths); ++i)
    side.emplace_back([&, i] { statuses[i] = send("GET", paths[i]).status; });
  for (auto& t : side) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_LT(seconds(), 3.0) << "the first requests waited for the open writer";
  // Later calls while it is still open wait for it no more.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(send("GET", "/payment-methods/1").status, 200);
  EXPECT_LT(seconds(), 3.5) << "later calls waited for the open writer";
  // A change is still mended while the counts cannot be based yet.
  exec("UPDATE \"paymentMethod\" SET \"payMethodIsDeleted\" = TRUE WHERE \"payMethodTxt\" = 'آجل'");
  ASSERT_EQ(send("GET", "/payment-methods/1").status, 200);
  EXPECT_EQ(liveNamed("آجل"), 1);
  EXPECT_LT(seconds(), 4.0);
  // A writer begun after the counts were made is counted by them: the bases
  // are written beside it once the older one ends, and its change still
  // runs the step when it commits.
  db::Tx newer = mainDb->begin(ctx, db::TxOptions::read_write());
  newer.exec(ctx, "UPDATE \"paymentMethod\" SET \"payMethodIsDeleted\" = TRUE WHERE \"payMethodTxt\" = 'آجل'");
  writer.commit();
  ASSERT_EQ(send("GET", "/payment-methods/1").status, 200);
  const auto bases = [&] {
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_only());
    auto r = tx.query_row(ctx,
                          "SELECT COUNT(*) FROM \"keptCountBase\" WHERE \"keptCountBaseList\" IN ('paySeedMethods', "
                          "'paySeedAccounts', 'paySeedCardTypes')");
    tx.commit();
    return r->get_int64(0);
  };
  EXPECT_EQ(bases(), 3);
  ASSERT_EQ(send("GET", "/payment-methods/1").status, 200);
  newer.commit();
  ASSERT_EQ(liveNamed("آجل"), 0);
  ASSERT_EQ(send("GET", "/payment-methods/1").status, 200);
  EXPECT_EQ(liveNamed("آجل"), 1);
}

// Fees below zero, or a minimum above a maximum that is set, are no
// figures of a business: refused, nothing stored. A maximum of 0 is none.
TEST_F(PaymentMethods, FiguresTheBusinessCannotHaveAreRefused) {
  methods();
  struct Case {
    const char* name;
    json figures;
    std::string want;
  };
  const Case cases[] = {
      {"negative rate", {{"commRate", -0.5}}, "400 invalidValue"},
      {"negative fee", {{"fixedFee", -1}}, "400 invalidValue"},
      {"negative minimum", {{"minAmount", -1}}, "400 invalidValue"},
      {"minimum above maximum", {{"minAmount", 10}, {"maxAmount", 5}}, "400 invalidValue"},
      {"minimum without a maximum", {{"minAmount", 10}, {"maxAmount", 0}}, "200 "},
      {"minimum at the maximum", {{"minAmount", 5}, {"maxAmount", 5}, {"fixedFee", 0.5}}, "200 "},
  };
  for (const Case& c : cases) {
    json body{{"txt", std::string("Fee ") + c.name}, {"type", "  "}};
    body.update(c.figures);
    const Reply r = send("POST", "/payment-methods", body);
    EXPECT_EQ(std::to_string(r.status) + " " + (r.status == 200 ? "" : r.json().value("message", "")), c.want) << c.name;
    EXPECT_EQ(liveNamed(body["txt"]), r.status == 200 ? 1 : 0) << c.name;
  }
}

// A change committed by another connection while the check of a list reads
// still runs the step on the next list: an older writer committing after a
// newer one, each beside the other without a conflict.
TEST_F(PaymentMethods, AChangeCommittedDuringTheCheckStillRunsTheStep) {
  companyDefaults();
  methods();
  methods();
  db::Tx older = mainDb->begin(ctx, db::TxOptions::read_write());
  older.exec(ctx, "UPDATE \"paymentMethod\" SET \"payMethodIsDeleted\" = TRUE WHERE \"payMethodTxt\" = 'آجل'");
  exec("INSERT INTO \"paymentMethod\" (\"payMethodTxt\", \"payMethodType\") VALUES ('Later', ?)", {kCash});
  // The newer change is seen and mended while the older one is still open.
  EXPECT_EQ(byName("Later")["bankAccountId"], cashBox);
  older.commit();
  ASSERT_EQ(liveNamed("آجل"), 0);
  methods();
  EXPECT_EQ(liveNamed("آجل"), 1);
}

// What the step links the tenders to, written by plain SQL, is seen too.
TEST_F(PaymentMethods, ChangesOfTheLinkedTablesAreSeen) {
  methods();
  EXPECT_TRUE(byName("نقدي")["bankAccountId"].is_null());
  exec(
      "INSERT INTO \"bankAccount\" (\"bankAccountName\", \"bankAccountFormType\") VALUES ('Safe', "
      "'صندوق مالية (خزنة)')");
  EXPECT_FALSE(byName("نقدي")["bankAccountId"].is_null());
  const int64_t visa = byName("فيزا")["cardTypeId"];
  exec("UPDATE \"bankCardType\" SET \"bankCardTypeIsDeleted\" = TRUE WHERE \"bankCardTypeId\" = ?", {visa});
  const json card = byName("فيزا");
  EXPECT_NE(card["cardTypeId"], visa);
  EXPECT_EQ(card["cardTypeTxt"], "Visa");
}

// A steady list reads its page, not the whole of the tables the step
// depends on or the ones it names.
TEST_F(PaymentMethods, ASteadyListReadsItsPageNotTheTables) {
  companyDefaults();
  methods();
  exec(
      "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < 3000) DO BEGIN "
      "INSERT INTO \"paymentMethod\" (\"payMethodTxt\") VALUES ('bulk ' || :i); "
      "INSERT INTO \"bankAccount\" (\"bankAccountName\") VALUES ('account ' || :i); "
      "INSERT INTO \"bankCardType\" (\"bankCardTypeTxt\") VALUES ('card ' || :i); "
      "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyValue\") VALUES ('currency ' || :i, 1); i = i + 1; END "
      "END");
  // The lists' own totals kept, as their background settle leaves them.
  for (const org::ListedTable* t : {&banking::paymentMethodListed(), &banking::bankAccountListed()})
    handler::settleKeptCount(ctx, mainDb.db(), org::listedKeptCount(*t), 0);
  for (const char* path : {"/payment-methods?pageSize=20", "/bank-accounts?pageSize=20"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(send("GET", path).status, 200);
    ASSERT_EQ(send("GET", path).status, 200);
    for (const char* table : {"paymentMethod", "bankAccount", "bankCardType", "currency"}) {
      const int64_t before = testsupport::recordReads(mainDb.db(), table);
      ASSERT_EQ(send("GET", path).status, 200);
      EXPECT_LT(testsupport::recordReads(mainDb.db(), table) - before, 200) << table;
    }
  }
}

}  // namespace
