// A party's bank details through the real router: the write rules, the
// party scope, the image in the files database and the sealed codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "banking/banking_fixture.hpp"
#include "core/env.hpp"
#include "ledger/party_record.hpp"
#include "org/currencies.hpp"
#include "org/files_images.hpp"
#include "security/field_secret.hpp"
#include "support/http_call.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::statusAndMessage;

namespace {

// The process-wide field cipher is built once, from this key.
const bool kFieldKey = [] {
  // Set from a namespace-scope initializer, so the key is in the environment before a test body
  // can run and cause a code to be sealed.
  core::env::set("QORVAN_FIELD_SECRET_KEY", "party-bank-details-test-key");
  return true;
}();

// party() and image() insert straight into the main and the files database, so a test can start
// from a row that is already deleted. rawCode() reads the stored column past the masking of the
// routes.
class PartyBankDetails : public testsupport::BankingRoutes {
 protected:
  // The schema call comes first because this insert goes round the routes and needs the table to
  // exist.
  int64_t party(const std::string& name, bool deleted = false) {
    ledger::ensureAccountSchema(ctx, mainDb.db());
    return inserted(mainDb,
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") "
                    "VALUES (?, 1, ?) RETURNING \"accountId\"",
                    {name, deleted});
  }
  // The content 'x' is a filler: the tests use only the id and the deleted flag.
  int64_t image(bool deleted = false) {
    org::ensureImageSchema(ctx, filesDb.db());
    return inserted(filesDb, "INSERT INTO \"image\" (\"img\", \"imageIsDeleted\") VALUES ('x', ?) RETURNING \"imageId\"",
                    {deleted});
  }
  static std::string path(int64_t partyID) { return "/accounts/" + std::to_string(partyID) + "/bank-details"; }
  static std::string path(int64_t partyID, int64_t id) { return path(partyID) + "/" + std::to_string(id); }
  // The column name is joined into the SQL because an identifier can't be bound as a parameter, so
  // pass literals only. The id must name an existing row, since the result is dereferenced. NULL
  // and an empty string both come back as "".
  std::string rawCode(int64_t id, const char* column) {
    auto row = mainDb->query_row(ctx,
                                 std::string("SELECT \"") + column +
                                     "\" FROM \"accountBankDetails\" WHERE \"accountBankDetailsId\" = ?",
                                 {id});
    return row->opt_string(0).value_or("");
  }
};

TEST_F(PartyBankDetails, WriteRules) {
  const int64_t p = party("Vendor");
  // Each letter takes two bytes in UTF-8, so this is 300 characters but 600 bytes, which tells a
  // limit in characters from one in bytes.
  const std::string arabic300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "ب";
    return s;
  }();
  struct Case {
    const char* name;
    json body;
    std::string want;  // "<status> <message>" of a refusal, else empty
  } cases[] = {
      {"blank name", {{"accountName", "   "}}, "400 nameRequired"},
      {"image 0", {{"accountName", "A"}, {"imageId", 0}}, "400 invalidImage"},
      {"bad date", {{"accountName", "A"}, {"expiryDate", "31/12/2030"}}, "400 invalidDate"},
      {"missing bank", {{"accountName", "A"}, {"bankId", 999}}, "400 invalidBank"},
      {"missing branch", {{"accountName", "A"}, {"branchId", 999}}, "400 invalidBranch"},
      {"missing card type", {{"accountName", "A"}, {"bankCardTypeId", 99999}}, "400 invalidCardType"},
      {"deleted image", {{"accountName", "A"}, {"imageId", image(true)}}, "400 invalidImage"},
      {"wrong type", {{"accountName", 5}}, "400 invalid request body"},
  };
  // The party is live in each case, so the refusal comes from the body alone.
  for (const auto& c : cases) EXPECT_EQ(statusAndMessage(send("POST", path(p), c.body)), c.want) << c.name;

  // Blank names are refused before the database, even for a missing party.
  EXPECT_EQ(statusAndMessage(send("POST", path(987654), {{"accountName", " "}})), "400 nameRequired");
  // With a valid name the same missing party gives 404, which shows the order of the two checks.
  EXPECT_EQ(statusAndMessage(send("POST", path(987654), {{"accountName", "A"}})), "404 accountNotFound");
  EXPECT_EQ(statusAndMessage(send("GET", "/accounts/x/bank-details")), "400 invalid accountId");

  // A negative branchId is accepted and reads back as null, unlike the unknown 999 above, which is
  // refused.
  auto r = send("POST", path(p), {{"accountName", arabic300}, {"branchId", -3}, {"isDefault", true}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const json item = r.json()["item"];
  // substr counts bytes: 222 * 2 = 444 bytes are 222 two-byte letters. The long name is cut to 222
  // characters, not refused.
  EXPECT_EQ(item["accountName"], arabic300.substr(0, 222 * 2));
  EXPECT_TRUE(item["branchId"].is_null());
  // Not sent in the request, so this is the default.
  EXPECT_EQ(item["isActive"], true);
  EXPECT_EQ(item["cardCode"], "");
  // Pins the number of fields in an item; adding or dropping one in the response has to change
  // this figure.
  EXPECT_EQ(item.size(), 25u);
  ASSERT_EQ(send("POST", path(p), {{"accountName", "Second"}, {"isDefault", true}}).status, 201);
  const json items = send("GET", path(p)).json()["items"];
  ASSERT_EQ(items.size(), 2u);
  // A second default doesn't clear the first: both rows keep the flag.
  EXPECT_EQ(items[0]["isDefault"], true);
  EXPECT_EQ(items[1]["isDefault"], true);
}

TEST_F(PartyBankDetails, CurrencyMustBeOfTypeZero) {
  const int64_t p = party("Vendor");
  org::ensureCurrencySchema(ctx, mainDb.db());
  // Only the type differs between the two currencies, so it alone decides between refusal and
  // success.
  auto cur = [&](int type) {
    return inserted(mainDb,
                    "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\", \"currencyValue\") "
                    "VALUES ('C', ?, 2.5) RETURNING \"currencyId\"",
                    {type});
  };
  EXPECT_EQ(statusAndMessage(send("POST", path(p), {{"accountName", "A"}, {"currencyId", cur(1)}})),
            "400 invalidCurrency");
  auto r = send("POST", path(p), {{"accountName", "A"}, {"currencyId", cur(0)}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  // The request sent only the id; the value is read from the currency's row. 2.5 is exact in
  // binary, so plain equality holds.
  EXPECT_EQ(r.json()["item"]["currencyValue"], 2.5);
}

TEST_F(PartyBankDetails, UpdateReplacesAndKeepsTheImage) {
  const int64_t p = party("Vendor");
  const int64_t img = image();
  // Each flag is the opposite of its default, so the reset by the PUT below is visible.
  auto r = send("POST", path(p),
                {{"accountName", "A"},
                 {"imageId", img},
                 {"expiryDate", "2030-01-31"},
                 {"isActive", false},
                 {"isVerified", true},
                 {"isDefault", true}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const int64_t id = r.json()["item"]["id"];
  EXPECT_EQ(r.json()["item"]["expiryDate"], "2030-01-31");

  // Only the name is sent: the date and the flags fall back to their defaults, while the image
  // stays.
  auto u = send("PUT", path(p, id), {{"accountName", "B"}});
  ASSERT_EQ(u.status, 200) << u.res.body;
  const json item = u.json()["item"];
  EXPECT_EQ(item["imageId"], img);
  EXPECT_EQ(item["expiryDate"], "");
  EXPECT_EQ(item["isActive"], true);
  EXPECT_EQ(item["isVerified"], false);
  EXPECT_EQ(item["isDefault"], false);

  filesDb->exec(ctx, "UPDATE \"image\" SET \"imageIsDeleted\" = TRUE WHERE \"imageId\" = ?", {img});
  // The body names no image, yet the kept one is checked again and its deletion blocks the update
  // until a live one is given.
  EXPECT_EQ(statusAndMessage(send("PUT", path(p, id), {{"accountName", "C"}})), "400 invalidImage");
  EXPECT_EQ(send("PUT", path(p, id), {{"accountName", "C"}, {"imageId", image()}}).status, 200);

  // This party is live too, so the 404s come from the row belonging to someone else.
  const int64_t other = party("Other");
  EXPECT_EQ(statusAndMessage(send("PUT", path(other, id), {{"accountName", "D"}})), "404 notFound");
  EXPECT_EQ(statusAndMessage(send("DELETE", path(other, id))), "404 notFound");
  EXPECT_EQ(send("DELETE", path(p, id)).status, 200);
  EXPECT_EQ(statusAndMessage(send("DELETE", path(p, id))), "404 notFound");
  EXPECT_EQ(send("GET", path(p)).json()["items"], json::array());
}

TEST_F(PartyBankDetails, ListsOfLiveParties) {
  // A live party without rows gets an empty array, not a 404.
  EXPECT_EQ(send("GET", path(party("Empty"))).json()["items"], json::array());
  EXPECT_EQ(statusAndMessage(send("GET", path(party("Gone", true)))), "404 accountNotFound");
}

TEST_F(PartyBankDetails, FilesDatabaseDownRefusesAnImage) {
  const int64_t p = party("Vendor");
  // Requests from here on use this sign-in, so the party has to be made before it.
  tok = signInFilesDown();
  EXPECT_EQ(statusAndMessage(send("POST", path(p), {{"accountName", "A"}, {"imageId", 5}})),
            "503 filesDatabaseUnavailable");
  // Without an image the create doesn't depend on the files database.
  EXPECT_EQ(send("POST", path(p), {{"accountName", "A"}}).status, 201);
}

TEST_F(PartyBankDetails, CodesAreSealedAndMasked) {
  const int64_t p = party("Vendor");
  auto r = send("POST", path(p), {{"accountName", "Card"}, {"cardCode", "4111111111111111"}, {"confirmCode", "123"}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const int64_t id = r.json()["item"]["id"];
  // The mask keeps the last four digits; the three-digit code below shows none.
  EXPECT_EQ(r.json()["item"]["cardCode"], "****1111");
  EXPECT_EQ(r.json()["item"]["confirmCode"], "****");
  const json listed = send("GET", path(p)).json()["items"][0];
  EXPECT_EQ(listed["cardCode"], "****1111");
  EXPECT_EQ(listed["confirmCode"], "****");
  const std::string card = rawCode(id, "accountBankDetailsCardCode");
  const std::string confirm = rawCode(id, "accountBankDetailsConfirmCode");
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(card.rfind("sec1:", 0), 0u);
  EXPECT_EQ(confirm.rfind("sec1:", 0), 0u);
  EXPECT_EQ(r.res.body.find("4111111111111111"), std::string::npos);

  // Sending back the masks keeps the stored codes.
  ASSERT_EQ(send("PUT", path(p, id), {{"accountName", "Card"}, {"cardCode", "****1111"}, {"confirmCode", "****"}}).status,
            200);
  // Had the mask been taken as a new value, this would open to "****1111".
  EXPECT_EQ(security::OpenFromStorage(rawCode(id, "accountBankDetailsCardCode")), "4111111111111111");
  EXPECT_EQ(security::OpenFromStorage(rawCode(id, "accountBankDetailsConfirmCode")), "123");

  // A new value is sealed anew, an empty one clears, a short one shows the mask alone.
  auto u = send("PUT", path(p, id), {{"accountName", "Card"}, {"cardCode", "9876"}, {"confirmCode", ""}});
  ASSERT_EQ(u.status, 200) << u.res.body;
  // The last four characters of "9876" would be the whole code.
  EXPECT_EQ(u.json()["item"]["cardCode"], "****");
  EXPECT_EQ(u.json()["item"]["confirmCode"], "");
  EXPECT_EQ(security::OpenFromStorage(rawCode(id, "accountBankDetailsCardCode")), "9876");
  EXPECT_EQ(rawCode(id, "accountBankDetailsConfirmCode"), "");
  EXPECT_EQ(send("PUT", path(p, id), {{"accountName", "Card"}, {"cardCode", ""}}).json()["item"]["cardCode"], "");

  // An overlong code is refused, not cut as an overlong name is.
  EXPECT_EQ(statusAndMessage(send("PUT", path(p, id), {{"accountName", "Card"}, {"cardCode", std::string(135, '7')}})),
            "400 fieldSecretTooLong");
}

TEST_F(PartyBankDetails, PartyDeleteTakesTheRowsAlong) {
  auto created = send("POST", "/accounts?type=1", {{"txt", "Short-lived"}, {"code", "V-777"}});
  ASSERT_EQ(created.status, 201) << created.res.body;
  const int64_t p = created.json()["item"]["id"];
  ASSERT_EQ(send("POST", path(p), {{"accountName", "A"}}).status, 201);
  ASSERT_EQ(send("DELETE", "/accounts/" + std::to_string(p)).status, 200);
  // Counted in the table because the list route answers 404 once the party is deleted. IS DISTINCT
  // FROM TRUE also counts a NULL flag as live.
  auto row = mainDb->query_row(ctx,
                               "SELECT COUNT(*) FROM \"accountBankDetails\" WHERE \"accountBankDetailsAccountId\" = ? "
                               "AND \"accountBankDetailsIsDeleted\" IS DISTINCT FROM TRUE",
                               {p});
  EXPECT_EQ(row->get_int64(0), 0);
}

}  // namespace
