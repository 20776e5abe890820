// Countries and currencies through the real route table, signed in on a
// fresh installation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "api/modules.hpp"
#include "core/env.hpp"
#include "db/schema.hpp"
#include "support/signed_in_http.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;
namespace ts = qorvan::testsupport;

using ts::RequestCase;

// Each test drives the routes with `call`, reads the JSON reply, and turns to SQL on the same
// installation for what the API doesn't show or can't set up. Requests build on the rows left by
// earlier ones, so moving a step within a test changes what the later counts, name clashes and
// sort results should be.
class MasterDataHttp : public ts::SignedInHttp {
 protected:
  // Reads the first column of the first row, so it serves for a single value or an id as well as
  // for COUNT(*). The result is dereferenced unchecked: the SQL has to return a row.
  int64_t count(const std::string& sql) { return inst.db()->query_row(inst.ctx(), sql)->get_int64(0); }
};

// Egypt (value 20) and Oman (no value, stored as 0) are made first, because the refusals, the
// search and the deletes below all rely on those two rows.
TEST_F(MasterDataHttp, Countries) {
  auto fresh = call("GET", "/api/v1/countries");
  ASSERT_EQ(fresh.status, 200) << fresh.res.body;
  EXPECT_EQ(fresh.json()["items"], json::array());
  EXPECT_EQ(fresh.json()["totalCount"], 0);
  EXPECT_TRUE(db::tableExists(inst.ctx(), inst.db(), "country"));

  // The spaces around the name are there to show that it is trimmed before it is stored.
  auto egypt = call("POST", "/api/v1/countries", R"({"txt":" Egypt ","value":20})");
  ASSERT_EQ(egypt.status, 201) << egypt.res.body;
  EXPECT_EQ(egypt.json()["item"]["txt"], "Egypt");
  EXPECT_EQ(egypt.json()["item"]["value"], 20.0);
  const int64_t egyptID = egypt.json()["item"]["id"];
  auto noValue = call("POST", "/api/v1/countries", R"({"txt":"Oman"})");
  ASSERT_EQ(noValue.status, 201) << noValue.res.body;
  EXPECT_EQ(noValue.json()["item"]["value"], 0.0);
  const std::string omanPath = "/api/v1/countries/" + std::to_string(noValue.json()["item"]["id"].get<int64_t>());

  // The two updates of id 99999 pin the order of the checks: a free name gets 404, a name in use
  // gets 409, so the name is looked at first. Id 0 is malformed (400), while 9999999999 is a
  // well-formed id past INTEGER's 2147483647 and is merely not found.
  expectRefusals({
      {"same name in capitals", "POST", "/api/v1/countries", R"({"txt":"EGYPT"})", "409 nameExists"},
      {"blank name", "POST", "/api/v1/countries", R"({"txt":"  "})", "400 nameRequired"},
      {"value of the wrong type", "POST", "/api/v1/countries", R"({"txt":"x","value":"1"})", "400 invalid request body"},
      {"update of a missing id", "PUT", "/api/v1/countries/99999", R"({"txt":"Nowhere"})", "404 notFound"},
      {"missing id, name in use", "PUT", "/api/v1/countries/99999", R"({"txt":"egypt"})", "409 nameExists"},
      {"rename onto another", "PUT", omanPath, R"({"txt":"Egypt"})", "409 nameExists"},
      {"path id zero", "DELETE", "/api/v1/countries/0", "", "400 invalid id"},
      {"id beyond INTEGER", "DELETE", "/api/v1/countries/9999999999", "", "404 notFound"},
  });

  // Only the case changes, so this passes only if the row's own name is left out of the duplicate
  // check.
  auto put = call("PUT", omanPath, R"({"txt":"oman"})");
  ASSERT_EQ(put.status, 200) << put.res.body;
  EXPECT_EQ(put.json()["item"]["txt"], "oman");
  EXPECT_EQ(count("SELECT \"countryValue\" FROM \"country\" WHERE \"countryTxt\" = 'Egypt'"), 20);

  // "GYP" has to match inside "Egypt" whatever the case, and the total counts the matching rows
  // only: 1 of the 2 live countries.
  auto byValue = call("GET", "/api/v1/countries?sortBy=value&sortDir=desc&search=GYP");
  ASSERT_EQ(byValue.status, 200);
  EXPECT_EQ(byValue.json()["sortBy"], "value");
  EXPECT_EQ(byValue.json()["totalCount"], 1);
  // Countries have no txt2 sort, so the list falls back to id and says so instead of refusing the
  // request.
  EXPECT_EQ(call("GET", "/api/v1/countries?sortBy=txt2").json()["sortBy"], "id");

  // Deleting frees the name; a second delete finds nothing.
  const std::string egyptPath = "/api/v1/countries/" + std::to_string(egyptID);
  EXPECT_EQ(call("DELETE", egyptPath).status, 200);
  EXPECT_EQ(refusal(call("DELETE", egyptPath)), "404 notFound");
  EXPECT_EQ(call("POST", "/api/v1/countries", R"({"txt":"Egypt"})").status, 201);
}

TEST_F(MasterDataHttp, Currencies) {
  auto fresh = call("GET", "/api/v1/currencies");
  ASSERT_EQ(fresh.status, 200) << fresh.res.body;
  ASSERT_EQ(fresh.json()["items"].size(), 1u) << fresh.res.body;
  // Kept to the end of the test, where its id tells the first default row from the one made later.
  const json seed = fresh.json()["items"][0];
  EXPECT_EQ(seed["txt"], "جنيه مصري");
  EXPECT_EQ(seed["txt2"], "EGP");
  EXPECT_EQ(seed["value"], 1.0);
  EXPECT_FALSE(seed["dateTime"].get<std::string>().empty());

  auto usd = call("POST", "/api/v1/currencies", R"({"txt":" Dollar ","txt2":" USD ","value":48.5})");
  ASSERT_EQ(usd.status, 201) << usd.res.body;
  EXPECT_EQ(usd.json()["item"]["txt"], "Dollar");
  EXPECT_EQ(usd.json()["item"]["txt2"], "USD");
  EXPECT_EQ(usd.json()["item"]["value"], 48.5);
  const std::string usdPath = "/api/v1/currencies/" + std::to_string(usd.json()["item"]["id"].get<int64_t>());

  expectRefusals({
      {"same name in other case", "POST", "/api/v1/currencies", R"({"txt":"DOLLAR"})", "409 nameExists"},
      {"blank name", "POST", "/api/v1/currencies", R"({"txt":" ","txt2":"x"})", "400 nameRequired"},
      {"not JSON", "POST", "/api/v1/currencies", "{", "400 invalid request body"},
      {"missing id", "PUT", "/api/v1/currencies/99999", R"({"txt":"Nothing"})", "404 notFound"},
      {"missing id, name in use", "PUT", "/api/v1/currencies/99999", R"({"txt":"dollar"})", "409 nameExists"},
      {"path id not a number", "DELETE", "/api/v1/currencies/x", "", "400 invalid id"},
  });

  // Renaming to its own name passes; no value sets the rate to 0.
  auto put = call("PUT", usdPath, R"({"txt":"DOLLAR"})");
  ASSERT_EQ(put.status, 200) << put.res.body;
  EXPECT_EQ(put.json()["item"]["value"], 0.0);
  // The body replaces the whole row: txt2 was left out, so the "USD" stored at creation is
  // cleared.
  EXPECT_EQ(put.json()["item"]["txt2"], "");

  // Both parameters are sent in capitals and still apply. The dollar's txt2 is now empty, so "EGP"
  // comes first only when the descending order is honoured; ascending would put the empty one
  // first.
  auto sorted = call("GET", "/api/v1/currencies?sortBy=TXT2&sortDir=DESC");
  EXPECT_EQ(sorted.json()["sortBy"], "txt2");
  EXPECT_EQ(sorted.json()["items"][0]["txt2"], "EGP");

  // A row of another kind is invisible; a NULL kind is listed after the next request.
  inst.db()->exec(inst.ctx(), "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('Other kind', 3)");
  // The column refuses NULL until this runs, so it has to come before the next insert.
  inst.db()->exec(inst.ctx(), "ALTER TABLE \"currency\" ALTER COLUMN \"currencyType\" DROP NOT NULL");
  inst.db()->exec(inst.ctx(), "INSERT INTO \"currency\" (\"currencyTxt\", \"currencyType\") VALUES ('No kind', NULL)");
  auto all = call("GET", "/api/v1/currencies?sortBy=txt");
  ASSERT_EQ(all.status, 200) << all.res.body;
  // The three are the default, DOLLAR and "No kind"; the row of kind 3 isn't counted. The next
  // check shows that the NULL kind was rewritten in the table, not just tolerated by the query.
  EXPECT_EQ(all.json()["totalCount"], 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"currency\" WHERE \"currencyType\" IS NULL"), 0);
  const int64_t other = count("SELECT \"currencyId\" FROM \"currency\" WHERE \"currencyType\" = 3");
  EXPECT_EQ(refusal(call("DELETE", "/api/v1/currencies/" + std::to_string(other))), "404 notFound");

  // Without any live currency the next request lists the default again.
  inst.db()->exec(inst.ctx(),
                  "UPDATE \"currency\" SET \"currencyIsDeleted\" = TRUE WHERE \"currencyType\" = 0 "
                  "AND \"currencyId\" <> " +
                      std::to_string(seed["id"].get<int64_t>()));
  // The UPDATE above spared the default row so that the last live currency is deleted through the
  // route, which allows it.
  EXPECT_EQ(call("DELETE", "/api/v1/currencies/" + std::to_string(seed["id"].get<int64_t>())).status, 200);
  auto again = call("GET", "/api/v1/currencies");
  ASSERT_EQ(again.json()["items"].size(), 1u) << again.res.body;
  EXPECT_EQ(again.json()["items"][0]["txt"], "جنيه مصري");
  // A new id shows that the default was inserted afresh and the deleted row was not revived.
  EXPECT_NE(again.json()["items"][0]["id"], seed["id"]);
}

// An amount with every digit a DECIMAL(18,6) column holds is stored with
// every digit: a double on the way would keep about 15 of the 18.
TEST_F(MasterDataHttp, AmountsKeepEveryDigitSent) {
  // `read` casts the column to text and `want` is compared as text, so the test itself never
  // passes the amount through a double. The cast prints all six decimals, which is why a minFee
  // sent as 0.1 is expected as 0.100000.
  const struct {
    const char* path;
    const char* body;
    const char* read;
    const char* want;
  } cases[] = {
      {"/api/v1/currencies", R"({"txt":"Exact","value":123456789012.345678})",
       R"(SELECT CAST("currencyValue" AS VARCHAR(40)) FROM "currency" WHERE "currencyTxt" = 'Exact')",
       "123456789012.345678"},
      {"/api/v1/countries", R"({"txt":"Exact","value":987654321098.765432})",
       R"(SELECT CAST("countryValue" AS VARCHAR(40)) FROM "country" WHERE "countryTxt" = 'Exact')",
       "987654321098.765432"},
      {"/api/v1/delivery-zones", R"({"txt":"Exact","fee":100000000000.000001,"minFee":0.1})",
       R"(SELECT CAST("deliveryZoneFee" AS VARCHAR(40)) || ' ' || CAST("deliveryZoneMinFee" AS VARCHAR(40))
          FROM "deliveryZone" WHERE "deliveryZoneTxt" = 'Exact')",
       "100000000000.000001 0.100000"},
  };
  // The three cases can share the name "Exact" because each goes to a table of its own.
  for (const auto& c : cases) {
    auto r = call("POST", c.path, c.body);
    ASSERT_EQ(r.status, 201) << c.path << " " << r.res.body;
    EXPECT_EQ(inst.db()->query_row(inst.ctx(), c.read)->get_string(0), c.want) << c.path;
  }
}

// An explicit value must be above zero once held at six decimals: 0.0000004 would round to 0 and
// is refused, while 0.000001 is the smallest that passes. The value is checked last, after the
// missing id (404) and the taken name (409).
TEST_F(MasterDataHttp, ACurrencyRateIsAboveZero) {
  auto made = call("POST", "/api/v1/currencies", R"({"txt":"Riyal","value":3.75})");
  ASSERT_EQ(made.status, 201) << made.res.body;
  const std::string path = "/api/v1/currencies/" + std::to_string(made.json()["item"]["id"].get<int64_t>());
  expectRefusals({
      {"create at zero", "POST", "/api/v1/currencies", R"({"txt":"Dinar","value":0})", "400 invalidValue"},
      {"create below zero", "POST", "/api/v1/currencies", R"({"txt":"Dinar","value":-2})", "400 invalidValue"},
      {"create under a millionth", "POST", "/api/v1/currencies", R"({"txt":"Dinar","value":0.0000004})",
       "400 invalidValue"},
      {"change to zero", "PUT", path, R"({"txt":"Riyal","value":0})", "400 invalidValue"},
      {"change below zero", "PUT", path, R"({"txt":"Riyal","value":-0.5})", "400 invalidValue"},
      {"change of a missing id", "PUT", "/api/v1/currencies/99999", R"({"txt":"Nothing","value":0})", "404 notFound"},
      {"a taken name first", "POST", "/api/v1/currencies", R"({"txt":"riyal","value":0})", "409 nameExists"},
  });
  // No refused create may leave a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"currency\" WHERE \"currencyTxt\" = 'Dinar'"), 0);
  // `count` reads whole numbers, so the rate is multiplied by 100 to keep its decimals: 3.75 gives
  // 375, which shows that the refused changes left it alone.
  EXPECT_EQ(count("SELECT CAST(\"currencyValue\" * 100 AS INTEGER) FROM \"currency\" WHERE \"currencyTxt\" = 'Riyal'"),
            375);
  EXPECT_EQ(call("PUT", path, R"({"txt":"Riyal","value":0.000001})").status, 200);
}

}  // namespace
