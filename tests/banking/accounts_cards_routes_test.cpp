// Company bank accounts, cash boxes and card types through the real router.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "banking/banking_fixture.hpp"
#include "banking/card_types.hpp"
#include "ledger/account_card_schema.hpp"
#include "support/http_call.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::BankingRoutes;
using testsupport::Reply;
using testsupport::statusAndMessage;

namespace {

// Sends bank account and card type requests through the real router and checks the status, message
// and JSON of the replies. Requests go through send() of the base fixture, which adds the path
// prefix and the session token, while account cards and a few special row states are written
// straight into the same database. Such a write has to be committed before a request can see it.
// Several checks name ids or count rows, so a test must start without the rows of another.
const std::string kCashBox = "صندوق مالية (خزنة)";

// accountCard() goes around the routes and cardTypeNames() goes through them, so a test can
// prepare a referenced row and still read results as a client would.
class BankAccountsAndCards : public BankingRoutes {
 protected:
  // A live (or deleted) account card written straight into the chart.
  int64_t accountCard(const std::string& name, bool deleted = false) {
    // The insert needs the table, and a test may call this before any request has been sent.
    ledger::ensureAccountCardSchema(ctx, mainDb.db());
    db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_write());
    auto row = tx.query_row(ctx,
                            "INSERT INTO \"accountCard\" (\"accountCardTxt\", \"accountCardIsDeleted\") "
                            "VALUES (?, ?) RETURNING \"accountCardId\"",
                            {name, deleted});
    // The routes work in transactions of their own, so without this commit they would refuse the
    // new card as unknown.
    tx.commit();
    return row->get_int64(0);
  }
  std::vector<std::string> cardTypeNames() {
    const json j = send("GET", "/bank-card-types").json();
    std::vector<std::string> out;
    for (const auto& i : j["items"]) out.push_back(i["txt"]);
    return out;
  }
};

// ---- bank accounts ------------------------------------------------------

TEST_F(BankAccountsAndCards, AFreshDatabaseListsNoAccounts) {
  // The whole object is compared, so an added member fails the test. Both all=1 and search=x are
  // sent and neither is echoed, and the empty list reports a pageSize of 1, not 0.
  Reply r = send("GET", "/bank-accounts?all=1&search=x");
  ASSERT_EQ(r.status, 200) << r.res.body;
  EXPECT_EQ(r.json(), (json{{"status", "ok"},
                            {"items", json::array()},
                            {"page", 1},
                            {"pageSize", 1},
                            {"totalCount", 0},
                            {"sortBy", "id"},
                            {"sortDir", "asc"}}));
}

TEST_F(BankAccountsAndCards, AccountDefaultsAndValueSets) {
  Reply r = send("POST", "/bank-accounts", {{"name", " Main "}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  json item = r.json()["item"];
  EXPECT_EQ(item["name"], "Main");
  EXPECT_EQ(item["status"], "نشط");
  EXPECT_EQ(item["formType"], "حساب بنكي");
  EXPECT_EQ(item["type"], "");
  EXPECT_EQ(item["isDefaultForBranch"], false);
  // Pins the number of members, so a field added to or dropped from the reply has to be changed
  // here too.
  EXPECT_EQ(item.size(), 40u);
  // The wanted text is the status, a space and the message, so a success without a message keeps
  // its trailing space. The order matters: MAIN clashes, ignoring case, with the Main stored
  // above. A cheque number sent as text fails as a malformed body, not with a code of its own.
  struct Case {
    json body;
    std::string want;
  } cases[] = {
      {{{"name", "S1"}, {"status", " مجمد "}}, "200 "},
      {{{"name", "S2"}, {"status", "active"}}, "400 invalidStatus"},
      {{{"name", "S3"}, {"type", "savings"}}, "400 invalidType"},
      {{{"name", "S4"}, {"formType", "box"}}, "400 invalidFormType"},
      {{{"name", "MAIN"}}, "409 nameExists"},
      {{{"name", "  "}}, "400 nameRequired"},
      {{{"name", "S5"}, {"openingDate", "05/03/2024"}}, "400 invalidDate"},
      {{{"name", "S6"}, {"branchId", 4}}, "400 invalidBranch"},
      {{{"name", "S7"}, {"currencyId", 4}}, "400 invalidCurrency"},
      {{{"name", "S8"}, {"accountCardInterestGlId", 4000}}, "400 invalidAccountCard"},
      {{{"name", "S9"}, {"costCenterId", 4}}, "400 invalidCostCenter"},
      {{{"name", "S10"}, {"taxId", 4}}, "400 invalidTax"},
      {{{"name", "S11"}, {"nextChequeNum", "7"}}, "400 invalid request body"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusAndMessage(send("POST", "/bank-accounts", c.body)), c.want) << c.body;
  // Only Main and S1 were stored, so by name S1 is the second row; its status was sent with spaces
  // around it and comes back trimmed.
  EXPECT_EQ(send("GET", "/bank-accounts?sortBy=name").json()["items"][1]["status"], "مجمد");
}

TEST_F(BankAccountsAndCards, AccountReferencesDatesAndChequeNumbers) {
  const int64_t bank = created("/banks", {{"txt", "Bank A"}});
  const int64_t gone = created("/banks", {{"txt", "Bank B"}});
  ASSERT_EQ(send("DELETE", "/banks/" + std::to_string(gone)).status, 200);
  const int64_t commission = accountCard("Commissions");
  const int64_t interest = accountCard("Interest");
  EXPECT_EQ(statusAndMessage(send("POST", "/bank-accounts", {{"name", "X"}, {"bankId", gone}})), "400 invalidBank");

  const json body{{"name", "Main"},
                  {"bankId", bank},
                  {"accountCardCommissionGlId", commission},
                  {"accountCardInterestGlId", interest},
                  {"openingDate", "2024-03-05"},
                  {"openingBalance", 1500.75},
                  {"nextChequeNum", 0},
                  {"chequeBookSize", 50}};
  Reply r = send("POST", "/bank-accounts", body);
  ASSERT_EQ(r.status, 200) << r.res.body;
  json item = r.json()["item"];
  EXPECT_EQ(item["bankTxt"], "Bank A");
  EXPECT_EQ(item["accountCardCommissionGlId"], commission);
  EXPECT_EQ(item["accountCardCommissionGlTxt"], "Commissions");
  EXPECT_EQ(item["accountCardInterestGlId"], interest);
  EXPECT_EQ(item["accountCardInterestGlTxt"], "Interest");
  EXPECT_TRUE(item["accountCardGlId"].is_null());
  EXPECT_EQ(item["openingDate"], "2024-03-05");
  EXPECT_EQ(item["lastReconciledDate"], "");
  EXPECT_EQ(item["openingBalance"], 1500.75);
  // Zero means no cheque number: the 0 sent above is answered as null, while the 1001 of the PUT
  // below is kept.
  EXPECT_TRUE(item["nextChequeNum"].is_null());
  EXPECT_EQ(item["chequeBookSize"], 50);

  const std::string path = "/bank-accounts/" + item["id"].dump();
  json withCheque = body;
  withCheque["nextChequeNum"] = 1001;
  EXPECT_EQ(send("PUT", path, withCheque).json()["item"]["nextChequeNum"], 1001);
  // A PUT without the number clears it, and every other left-out member.
  item = send("PUT", path, {{"name", "Main"}}).json()["item"];
  EXPECT_TRUE(item["nextChequeNum"].is_null());
  EXPECT_TRUE(item["bankId"].is_null());
  EXPECT_EQ(item["openingDate"], "");
  EXPECT_EQ(statusAndMessage(send("PUT", "/bank-accounts/999", {{"name", "Other"}})), "404 notFound");
  EXPECT_EQ(send("DELETE", path).status, 200);
  EXPECT_EQ(statusAndMessage(send("DELETE", path)), "404 notFound");
}

TEST_F(BankAccountsAndCards, AccountListFiltersAndSorts) {
  created("/bank-accounts", {{"name", "Bank one"}, {"formType", "حساب بنكي"}});
  created("/bank-accounts", {{"name", "Safe"}, {"formType", kCashBox}});
  created("/bank-accounts", {{"name", "Another safe"}, {"formType", kCashBox}, {"iban", "EG99"}});
  auto names = [&](const std::string& query) {
    const json j = send("GET", "/bank-accounts?" + query).json();
    std::vector<std::string> out;
    for (const auto& i : j["items"]) out.push_back(i["name"]);
    return out;
  };
  EXPECT_EQ(names("formType=" + kCashBox), (std::vector<std::string>{"Safe", "Another safe"}));
  // A branchId that is not a number is ignored rather than refused, so all three accounts come
  // back.
  EXPECT_EQ(names("branchId=x").size(), 3u);
  // The search reads the iban too and ignores case: eg99 finds EG99.
  EXPECT_EQ(names("search=eg99"), std::vector<std::string>{"Another safe"});
  // sortBy may carry a further parameter, as in the first case. Keys match ignoring case and are
  // echoed in their own spelling; iban is not a sort key and falls back to id. Descending by
  // formType puts the two cash boxes first, and between these equals Safe leads because it has the
  // lower id.
  struct Case {
    std::string sortBy, echo, first;
  } cases[] = {{"FORMTYPE&sortDir=desc", "formType", "Safe"},
               {"formtype", "formType", "Bank one"},
               {"iban", "id", "Bank one"},
               {"NAME", "name", "Another safe"}};
  for (const auto& c : cases) {
    const json j = send("GET", "/bank-accounts?sortBy=" + c.sortBy).json();
    EXPECT_EQ(j["sortBy"], c.echo) << c.sortBy;
    EXPECT_EQ(j["items"][0]["name"], c.first) << c.sortBy;
    EXPECT_FALSE(j.contains("search") || j.contains("all")) << c.sortBy;
  }
}

// ---- card types ---------------------------------------------------------

TEST_F(BankAccountsAndCards, ANewDatabaseHasTheThreeStandardCardTypes) {
  Reply r = send("GET", "/bank-card-types");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json items = r.json()["items"];
  ASSERT_EQ(items.size(), 3u);
  const char* names[] = {"Visa", "Mastercard", "مدى"};
  for (int i = 0; i < 3; ++i) {
    // The standard types take ids 1 to 3 in this order, with zero rates. A missing account is a
    // null id with an empty text.
    EXPECT_EQ(items[i], (json{{"id", i + 1},
                              {"txt", names[i]},
                              {"commPercent", 0},
                              {"fixedComm", 0},
                              {"taxPercent", 0},
                              {"commGlId", nullptr},
                              {"commGlTxt", ""},
                              {"taxGlId", nullptr},
                              {"taxGlTxt", ""},
                              {"imageId", nullptr}}));
  }
  // Unlike the account list, this one echoes search and all, even when they were not sent.
  EXPECT_EQ(r.json()["search"], "");
  EXPECT_EQ(r.json()["all"], false);
}

TEST_F(BankAccountsAndCards, TheSeedSkipsLiveNamesOnlyAndRestoresDeletedOnes) {
  // Creates and seeds the table without a request, so that the first UPDATE below has a live Visa
  // to change.
  banking::ensureBankCardTypeSchema(ctx, mainDb.db());
  struct Case {
    std::string stored;
    bool deleted;
    size_t visas;  // live rows named like Visa after the next ensure
  } cases[] = {{"visa", false, 1}, {" Visa ", false, 1}, {"Visa", true, 1}};
  // Each pass changes the one live Visa and ensures again. Stored as visa or with spaces around
  // it, it still counts as Visa and nothing is added; marked deleted, it no longer counts and a
  // new row takes its place, so the live count is 1 each time. IS DISTINCT FROM TRUE treats a null
  // flag as live.
  for (const auto& c : cases) {
    mainDb->exec(
        ctx, "UPDATE \"bankCardType\" SET \"bankCardTypeTxt\" = '" + c.stored +
                 "', \"bankCardTypeIsDeleted\" = " + (c.deleted ? "TRUE" : "FALSE") +
                 " WHERE LOWER(TRIM(\"bankCardTypeTxt\")) = 'visa' AND \"bankCardTypeIsDeleted\" IS DISTINCT FROM TRUE");
    banking::ensureBankCardTypeSchema(ctx, mainDb.db());
    auto row = mainDb->begin(ctx, db::TxOptions::read_only())
                   .query_row(ctx,
                              "SELECT COUNT(*) FROM \"bankCardType\" WHERE LOWER(TRIM(\"bankCardTypeTxt\")) = 'visa' "
                              "AND \"bankCardTypeIsDeleted\" IS DISTINCT FROM TRUE");
    EXPECT_EQ(row->get_int64(0), static_cast<int64_t>(c.visas)) << c.stored;
  }
  // Deleting a standard type brings back a fresh one with a higher id.
  ASSERT_EQ(send("DELETE", "/bank-card-types/2").status, 200);
  const json items = send("GET", "/bank-card-types?sortBy=txt").json()["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["txt"], "Mastercard");
  // The first seed used ids 1 to 3, so a higher id shows a new row and not the deleted one
  // revived.
  EXPECT_GT(items[0]["id"].get<int64_t>(), 3);
}

TEST_F(BankAccountsAndCards, CardTypeWrites) {
  const int64_t card = accountCard("Card fees");
  const int64_t deleted = accountCard("Old fees", true);
  // No card type was written or listed before this, so the clash with Visa shows that the standard
  // types are in place before a create checks its name.
  EXPECT_EQ(statusAndMessage(send("POST", "/bank-card-types", {{"txt", "VISA"}})), "409 nameExists");
  EXPECT_EQ(statusAndMessage(send("POST", "/bank-card-types", {{"txt", " "}})), "400 nameRequired");
  EXPECT_EQ(statusAndMessage(send("POST", "/bank-card-types", {{"txt", "Amex"}, {"commGlId", deleted}})),
            "400 invalidCommGl");
  EXPECT_EQ(statusAndMessage(send("POST", "/bank-card-types", {{"txt", "Amex"}, {"taxGlId", 987654}})),
            "400 invalidTaxGl");

  // A percentage over 100 and a negative fixed commission are kept as sent, while the account id 0
  // and the image id -3 come back as null.
  Reply r = send("POST", "/bank-card-types",
                 {{"txt", " Amex "},
                  {"commPercent", 150},
                  {"fixedComm", -2.5},
                  {"commGlId", 0},
                  {"taxGlId", card},
                  {"imageId", -3}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  json item = r.json()["item"];
  EXPECT_EQ(item["txt"], "Amex");
  EXPECT_EQ(item["commPercent"], 150);
  EXPECT_EQ(item["fixedComm"], -2.5);
  EXPECT_TRUE(item["commGlId"].is_null());
  EXPECT_EQ(item["taxGlTxt"], "Card fees");
  EXPECT_TRUE(item["imageId"].is_null());

  const std::string path = "/bank-card-types/" + item["id"].dump();
  // The image id is accepted although no image was created here. commPercent is left out, so it
  // falls from 150 to 0.
  r = send("PUT", path, {{"txt", "Amex"}, {"commGlId", card}, {"imageId", 999}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["item"]["commGlId"], card);
  EXPECT_EQ(r.json()["item"]["imageId"], 999);
  EXPECT_EQ(r.json()["item"]["commPercent"], 0);
  // Left out, the card is cleared.
  EXPECT_TRUE(send("PUT", path, {{"txt", "Amex"}}).json()["item"]["commGlId"].is_null());

  const json list = send("GET", "/bank-card-types?sortBy=COMMPERCENT&sortDir=desc").json();
  EXPECT_EQ(list["sortBy"], "commPercent");
  EXPECT_EQ(list["items"].size(), 4u);
  EXPECT_EQ(statusAndMessage(send("PUT", "/bank-card-types/0", {{"txt", "A"}})), "400 invalid id");
}

TEST_F(BankAccountsAndCards, RacingFirstRequestsSeedEachStandardTypeOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and needs no lock. A vector
  // that grew meanwhile could move its storage under them.
  std::vector<int> statuses(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is by reference and
    // must outlive the threads.
    threads.emplace_back([&, i] { statuses[i] = send("GET", "/bank-card-types").status; });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(cardTypeNames(), (std::vector<std::string>{"Visa", "Mastercard", "مدى"}));
}

// A card type's rates are not below zero; a company account posts to a
// detail card, never to an aggregate heading. Nothing is stored.
TEST_F(BankAccountsAndCards, ValuesAndCardsTheBusinessCannotHave) {
  cardTypeNames();
  for (const json& rates : {json{{"commPercent", -5}}, json{{"taxPercent", -0.01}}}) {
    json body{{"txt", "Odd"}};
    body.update(rates);
    EXPECT_EQ(statusAndMessage(send("POST", "/bank-card-types", body)), "400 invalidValue") << rates.dump();
  }
  EXPECT_EQ(cardTypeNames().size(), 3u);
  const int64_t heading = accountCard("Banks");
  // accountCard() has no parameter for the type, so the stored card is turned into a heading
  // afterwards, in a transaction committed before the requests.
  db::Tx tx = mainDb->begin(ctx, db::TxOptions::read_write());
  tx.exec(ctx, "UPDATE \"accountCard\" SET \"accountCardType\" = 'aggregate' WHERE \"accountCardId\" = ?", {heading});
  tx.commit();
  for (const char* key : {"accountCardGlId", "accountCardCommissionGlId", "accountCardInterestGlId"}) {
    EXPECT_EQ(statusAndMessage(send("POST", "/bank-accounts", {{"name", "On a heading"}, {key, heading}})),
              "400 invalidAccountCard")
        << key;
  }
  EXPECT_EQ(send("GET", "/bank-accounts").json()["items"].size(), 0u);
  // The counterpart: a card that was not made a heading is accepted, so the refusals above come
  // from the type.
  EXPECT_EQ(send("POST", "/bank-accounts", {{"name", "On a card"}, {"accountCardGlId", accountCard("Bank 1")}}).status,
            200);
}

}  // namespace
