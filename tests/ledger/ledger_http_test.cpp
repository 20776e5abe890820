// Cost centres and account cards through the real route table and
// middleware, signed in on a fresh installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/modules.hpp"
#include "core/config.hpp"
#include "core/env.hpp"
#include "handler/reference_checks.hpp"
#include "ledger/account_card_schema.hpp"
#include "ledger/journal_schema.hpp"
#include "ledger/ledger_fixture.hpp"
#include "support/http_call.hpp"
#include "support/signed_in_http.hpp"

namespace qorvan::ledger::testing {
namespace {

using nlohmann::json;
namespace ts = qorvan::testsupport;

using ts::RequestCase;

// The requests go through the base's signed-in calls, while count and tableThere ask the database
// directly, so a test can tell what a request stored from what it answered.
class LedgerHttp : public ts::SignedInHttp {
 protected:
  // Signing in ensures the tables a user row names, the party table among
  // them, and that one makes the chart. These tests start from a database
  // without a chart, so the party table's ensure stays unplugged.
  api::Modules modules() const override {
    api::Modules out = api::serverModules();
    // Only the ensure whose check is "account" goes, and it is looked for in every module; the
    // other reference ensures stay plugged. With it in place, signing in would make the chart and
    // the first assertion of the first test below would fail.
    for (auto& m : out) std::erase_if(m.referenceEnsures, [](const auto& e) { return e.check == "account"; });
    return out;
  }
  // Reads column 0 of the first row, so the statement must give an integer there. It need not be a
  // COUNT: the currency test passes a MIN to get an id.
  int64_t count(const std::string& sql, db::Params p = {}) {
    return inst.db()->query_row(inst.ctx(), sql, p)->get_int64(0);
  }
  bool tableThere(std::string_view table) {
    // The check runs in a read-only transaction of its own, so asking whether a table exists
    // cannot create it or leave anything behind.
    db::Tx tx = inst.db()->begin(inst.ctx(), db::TxOptions::read_only());
    return handler::referenceTableExists(inst.ctx(), tx, table);
  }
};

TEST_F(LedgerHttp, FirstListOfANewDatabaseAnswersTheSeedChart) {
  // Checked before any request on the cards: it proves that the list request itself makes and
  // fills the table, not the signing in.
  ASSERT_FALSE(tableThere("accountCard"));
  auto r = get("/api/v1/account-cards?all=1");
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json j = r.json();
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["totalCount"], 29);
  // With all=1 the whole chart is one page, so the page size equals the total.
  EXPECT_EQ(j["pageSize"], 29);
  EXPECT_EQ(j["all"], true);
  const auto& seeds = accountCardSeeds();
  ASSERT_EQ(j["items"].size(), seeds.size());
  for (size_t i = 0; i < seeds.size(); ++i) {
    const json& item = j["items"][i];
    // Seeds get the ids 1, 2, 3 and so on in the order of accountCardSeeds(). Other tests here
    // lean on this when they name card 1 or expect card 5.
    EXPECT_EQ(item["id"], static_cast<int64_t>(i + 1)) << seeds[i].Code;
    EXPECT_EQ(item["code"], seeds[i].Code);
    EXPECT_EQ(item["txt"], seeds[i].Txt);
    EXPECT_EQ(item["description"], seedDescription(seeds[i])) << seeds[i].Code;
  }
  EXPECT_EQ(j["items"][0]["description"],
            "QORVAN_SEED_V1 \xE2\x80\x94 \xD9\x85\xD8\xAC\xD9\x85\xD9\x88\xD8\xB9\xD8\xA9 "
            "\xD8\xA7\xD9\x84\xD8\xA3\xD8\xB5\xD9\x88\xD9\x84");  // "… — مجموعة الأصول"
  EXPECT_EQ(j["items"][1]["code"], "11");
  // The first seed's description carries a text after the tag and the second one's is the tag
  // alone, so both forms are pinned as literals, apart from seedDescription, which the loop above
  // uses.
  EXPECT_EQ(j["items"][1]["description"], "QORVAN_SEED_V1");
  EXPECT_EQ(j["items"][1]["mainParentId"], 1);
  EXPECT_EQ(j["items"][1]["mainParentTxt"], seeds[0].Txt);
}

// Each thread may find the table absent and try to make and seed it. All eight must still answer
// the full chart, and the database must hold it once.
TEST_F(LedgerHttp, EightConcurrentFirstRequestsLeaveOneChart) {
  // Sized before the threads start: each thread writes only its own element, so the vectors never
  // reallocate under them and need no lock.
  std::vector<int> statuses(8);
  std::vector<int64_t> totals(8);
  {
    // The inner block matters: the jthreads join when this vector is destroyed at its end, so the
    // checks below read the results only after every request has finished.
    std::vector<std::jthread> ts;
    for (int i = 0; i < 8; ++i) {
      // The index is captured by value because the loop goes on changing i while the thread runs.
      ts.emplace_back([&, i] {
        auto r = get("/api/v1/account-cards?all=1");
        statuses[i] = r.status;
        totals[i] = r.json().value("totalCount", -1);
      });
    }
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_EQ(totals[i], 29) << i;
  }
  expectOneSeedChart(inst.ctx(), inst.db());
}

TEST_F(LedgerHttp, DefaultPartyParentAndSuggestCode) {
  // The suggestion seeds the table first, so its first code counts the
  // seed codes (none has the prefix).
  auto s = get("/api/v1/account-cards/suggest-code");
  ASSERT_EQ(s.status, 200) << s.res.body;
  EXPECT_EQ(s.json(), (json{{"status", "ok"}, {"code", "AC-001"}}));
  // No list request has run in this test, so these 29 rows come from the suggestion alone. IS
  // DISTINCT FROM TRUE also counts rows whose deleted flag is NULL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardIsDeleted\" IS DISTINCT FROM TRUE"), 29);

  // For type 2 the parent is the fifth seed, hence id 5 with code 113.
  auto p = get("/api/v1/account-cards/default-party-parent?accountType=2");
  ASSERT_EQ(p.status, 200) << p.res.body;
  EXPECT_EQ(p.json()["status"], "ok");
  EXPECT_EQ(p.json()["item"],
            (json{{"id", 5}, {"code", "113"}, {"txt", "\xD8\xA7\xD9\x84\xD8\xB9\xD9\x85\xD9\x84\xD8\xA7\xD8\xA1"}}));
  // A number that is no accepted type, a text that is no number and a missing parameter all get
  // the same refusal, with nothing in the body beyond status and message.
  for (const char* bad : {"?accountType=8", "?accountType=x", ""}) {
    auto r = get(std::string("/api/v1/account-cards/default-party-parent") + bad);
    EXPECT_EQ(refusal(r), "400 invalidType") << bad;
    EXPECT_EQ(r.json(), (json{{"status", "error"}, {"message", "invalidType"}})) << bad;
  }
}

TEST_F(LedgerHttp, CardWritesAnswerTheirStatuses) {
  // The type is sent with blanks and in capitals to show that it is trimmed and lower-cased before
  // it is stored: " DETAIL " comes back as "detail".
  auto created = send("POST", "/api/v1/account-cards", {{"txt", "Petty cash"}, {"code", "PC-1"}, {"type", " DETAIL "}});
  ASSERT_EQ(created.status, 201) << created.res.body;
  EXPECT_EQ(created.json()["status"], "ok");
  const json item = created.json()["item"];
  EXPECT_EQ(item["type"], "detail");
  EXPECT_EQ(item["managedByParty"], false);
  // A card without an owner leaves the key out of the answer altogether; it is not sent as null.
  EXPECT_FALSE(item.contains("ownerAccountId"));
  const std::string card = "/api/v1/account-cards/" + std::to_string(item["id"].get<int64_t>());

  const int64_t owned = send("POST", "/api/v1/account-cards", {{"txt", "Customer card"}}).json()["item"]["id"];
  // The owner is written straight into the row, which is enough to turn the card into a managed
  // one: the first two cases below are refused on this column alone.
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"accountCard\" SET \"accountCardOwnerAccountId\" = 42 WHERE \"accountCardId\" = ?", {owned});
  const std::string ownedPath = "/api/v1/account-cards/" + std::to_string(owned);

  // The cases lean on what stands before them. "pc-1" and "PETTY CASH" collide with the card
  // created above, because codes and names are compared without regard to case, and card 1 is a
  // seed that has card 11 beneath it.
  const std::vector<RequestCase> cases = {
      {"managed card changed", "PUT", ownedPath, R"({"txt":"Renamed"})", "409 managedAccountCard"},
      {"managed card deleted", "DELETE", ownedPath, "", "409 managedAccountCard"},
      {"code of another card", "POST", "/api/v1/account-cards", R"({"txt":"Other","code":"pc-1"})", "409 codeExists"},
      {"name of another card", "POST", "/api/v1/account-cards", R"({"txt":"PETTY CASH"})", "409 nameExists"},
      {"blank name", "POST", "/api/v1/account-cards", R"({"txt":"  "})", "400 nameRequired"},
      {"body of the wrong shape", "POST", "/api/v1/account-cards", R"({"txt":5})", "400 invalid request body"},
      {"body not JSON", "POST", "/api/v1/account-cards", "{", "400 invalid request body"},
      {"path id not a number", "PUT", "/api/v1/account-cards/abc", R"({"txt":"X"})", "400 invalid id"},
      {"path id 0", "DELETE", "/api/v1/account-cards/0", "", "400 invalid id"},
      {"absent card", "PUT", "/api/v1/account-cards/99999", R"({"txt":"X"})", "404 notFound"},
      {"seed parent with a child", "DELETE", "/api/v1/account-cards/1", "", "409 hasChildren"},
      {"list parent not a number", "GET", "/api/v1/account-cards?parentId=x", "", "400 invalidMainParent"},
  };
  expectRefusals(cases);

  // Deleted only after the cases, since two of them need this card's code and name to be still in
  // use.
  auto gone = call("DELETE", card);
  EXPECT_EQ(gone.status, 200) << gone.res.body;
  EXPECT_EQ(gone.json(), (json{{"status", "ok"}}));
  EXPECT_EQ(refusal(send("PUT", card, {{"txt", "Petty cash"}})), "404 notFound") << "a deleted card";
}

TEST_F(LedgerHttp, ACardThatCarriesJournalLinesStays) {
  const auto card = [&](const char* txt) {
    return send("POST", "/api/v1/account-cards", {{"txt", txt}}).json()["item"]["id"].get<int64_t>();
  };
  const int64_t posted = card("Posted to"), voided = card("Voided entry"), unused = card("Never used");
  // The rows below are inserted by SQL and not through a route, so the test must make the journal
  // tables first.
  ledger::ensureJournalSchema(inst.ctx(), inst.db());
  // Stores an entry with one line on the given card. The flag marks only the entry; the line is
  // always stored as not deleted, so the voided case shows that the entry's own flag is looked at.
  const auto entry = [&](bool deleted, int64_t onCard) {
    const int64_t id =
        inst.insertID("INSERT INTO \"journalEntry\" (\"journalEntryIsDeleted\") VALUES (?) RETURNING \"journalEntryId\"",
                      {deleted});
    inst.insertID(
        "INSERT INTO \"journalEntryLine\" (\"journalEntryId\", \"journalEntryLineAccountCardId\", "
        "\"journalEntryLineIsDeleted\") VALUES (?, ?, FALSE) RETURNING \"journalEntryLineId\"",
        {id, onCard});
  };
  entry(false, posted);
  entry(true, voided);  // the line of a deleted entry no longer counts
  const auto path = [](int64_t id) { return "/api/v1/account-cards/" + std::to_string(id); };
  EXPECT_EQ(refusal(call("DELETE", path(posted))), "409 accountInUseJournal");
  EXPECT_EQ(call("DELETE", path(voided)).status, 200);
  EXPECT_EQ(call("DELETE", path(unused)).status, 200);
  auto listed = get("/api/v1/account-cards?all=1");
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  const json page = listed.json();
  // The list must agree with the statuses: the refused delete left its card in place, and the
  // accepted one took its card out.
  std::set<int64_t> ids;
  for (const auto& it : page["items"]) ids.insert(it["id"].get<int64_t>());
  EXPECT_TRUE(ids.contains(posted));
  EXPECT_FALSE(ids.contains(voided));
}

// Currency and tax have their owners: a write naming one makes its table
// (the currency table with its seeded default) before the check reads it.
TEST_F(LedgerHttp, CurrencyAndTaxOwnersMakeTheirTables) {
  EXPECT_EQ(refusal(send("POST", "/api/v1/account-cards", {{"txt", "X"}, {"currencyId", 5}})), "400 invalidCurrency");
  EXPECT_EQ(refusal(send("POST", "/api/v1/account-cards", {{"txt", "X"}, {"taxId", 5}})), "400 invalidTax");
  EXPECT_EQ(get("/api/v1/account-cards").status, 200);
  EXPECT_TRUE(tableThere("currency"));
  EXPECT_TRUE(tableThere("tax"));
  // Both refused writes left no card, not even one marked deleted, as this count does not filter
  // on the flag. The name X is therefore still free for the write below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"accountCard\" WHERE \"accountCardTxt\" = 'X'"), 0);
  // Takes the id of a seeded currency from the table instead of assuming a number.
  const int64_t seeded = count("SELECT MIN(\"currencyId\") FROM \"currency\"");
  auto r = send("POST", "/api/v1/account-cards", {{"txt", "X"}, {"currencyId", seeded}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  EXPECT_EQ(r.json()["item"]["currencyTxt"], "جنيه مصري");
}

TEST_F(LedgerHttp, CostCentres) {
  // On a write, a negative parent makes a root: -5 is answered as null. The list is stricter and
  // refuses parentId=-1 in the cases below.
  auto root = send("POST", "/api/v1/cost-centers", {{"txt", " Head office "}, {"parentId", -5}});
  ASSERT_EQ(root.status, 201) << root.res.body;
  EXPECT_EQ(root.json()["item"]["txt"], "Head office");
  EXPECT_TRUE(root.json()["item"]["parentId"].is_null());
  const int64_t rootID = root.json()["item"]["id"];
  auto child = send("POST", "/api/v1/cost-centers", {{"txt", "Branch A"}, {"parentId", rootID}});
  ASSERT_EQ(child.status, 201) << child.res.body;
  const int64_t childID = child.json()["item"]["id"];
  const std::string rootPath = "/api/v1/cost-centers/" + std::to_string(rootID);

  // Making the child the parent of its own ancestor would close a loop in the tree, so that PUT is
  // refused. The delete is refused while Branch A is still under the root.
  const std::vector<RequestCase> cases = {
      {"list parent abc", "GET", "/api/v1/cost-centers?parentId=abc", "", "400 invalidParent"},
      {"list parent -1", "GET", "/api/v1/cost-centers?parentId=-1", "", "400 invalidParent"},
      {"descendant as parent", "PUT", rootPath, json{{"txt", "Head office"}, {"parentId", childID}}.dump(),
       "400 invalidParent"},
      {"name in another case", "POST", "/api/v1/cost-centers", R"({"txt":"branch a"})", "409 nameExists"},
      {"blank name", "POST", "/api/v1/cost-centers", R"({"txt":"   "})", "400 nameRequired"},
      {"delete with a live child", "DELETE", rootPath, "", "409 hasChildren"},
      {"delete of an absent node", "DELETE", "/api/v1/cost-centers/99999", "", "404 notFound"},
      {"path id not a number", "DELETE", "/api/v1/cost-centers/x", "", "400 invalid id"},
  };
  expectRefusals(cases);

  // The column is sent in capitals and answered as "txt". Descending order puts "Head office"
  // before "Branch A", so the first item is the one that has a child.
  auto sorted = get("/api/v1/cost-centers?sortBy=TXT&sortDir=desc");
  ASSERT_EQ(sorted.status, 200) << sorted.res.body;
  EXPECT_EQ(sorted.json()["sortBy"], "txt");
  EXPECT_EQ(sorted.json()["items"][0]["txt"], "Head office");
  EXPECT_EQ(sorted.json()["items"][0]["hasChildren"], true);
  // ROOT in capitals is accepted as the word for the top level, where only Head office stands, as
  // Branch A is under it.
  auto roots = get("/api/v1/cost-centers?parentId=ROOT");
  EXPECT_EQ(roots.json()["totalCount"], 1);

  auto renamed = send("PUT", "/api/v1/cost-centers/" + std::to_string(childID), {{"txt", "Branch B"}});
  ASSERT_EQ(renamed.status, 200) << renamed.res.body;
  EXPECT_TRUE(renamed.json()["item"]["parentId"].is_null()) << "a body without parentId makes a root";
  // The same DELETE answered 409 above. It passes now because the rename moved the only child out
  // to the top level.
  EXPECT_EQ(call("DELETE", rootPath).status, 200);
}

}  // namespace
}  // namespace qorvan::ledger::testing
