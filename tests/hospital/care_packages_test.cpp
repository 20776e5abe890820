// Care packages through the real router: codes suggested and refused, the
// amount from the lines, the list, and the charge lines an apply writes
// with their kinds, texts, quantities and prices.
#include <gtest/gtest.h>

#include "billing_fixture.hpp"

namespace qorvan::testsupport {
namespace {

using nlohmann::json;

// Creates care packages over HTTP, reads them back from the list or the tables, and applies them
// to episodes to see which charge lines come out. A test makes a package first and passes the
// returned id on to the list lookup or the apply route. Refusals are compared as one string of
// status and error code. Rows inserted by SQL stand for states the create route is not used for
// here, such as a stored amount of 0 over lines that sum higher.
class CarePackages : public HospitalBilling {
 protected:
  Reply create(json body) { return send("POST", "/api/v1/care-packages", body); }
  // Uses EXPECT because an ASSERT cannot leave a function that returns a value; after a failed
  // create the id is normally 0 and the caller goes on.
  int64_t createID(json body) {
    auto r = create(body);
    EXPECT_EQ(r.status, 200) << r.res.body;
    return r.json().value("id", int64_t{0});
  }
  Reply apply(int64_t pkg, json body) { return send("POST", path("care-packages", pkg, "/apply"), body); }
  // Searches the whole list, kept in a local because the loop refers into it. A package that is
  // not listed comes back as JSON null, so test is_null before reading fields.
  json item(int64_t pkg) {
    auto r = get("/api/v1/care-packages");
    EXPECT_EQ(r.status, 200) << r.res.body;
    const json j = r.json();
    for (const json& i : j["items"])
      if (i.value("id", int64_t{0}) == pkg) return i;
    return nullptr;
  }
};

TEST_F(CarePackages, CodesAndAmounts) {
  ASSERT_EQ(create({{"code", "PKG-007"}, {"txt", "Seven"}, {"amount", 10}}).status, 200);
  // An amount of 0 asks for the sum of the lines: 100 + 50.125 + 20 = 170.125, kept as 170.13. The
  // third line has neither text nor amount and is dropped; the fourth has no text but an amount,
  // so it stays.
  const int64_t next = createID({{"txt", " Delivery "},
                                 {"amount", 0},
                                 {"lines",
                                  {{{"txt", "Room"}, {"amount", 100}},
                                   {{"txt", "Care"}, {"amount", 50.125}},
                                   {{"txt", " "}, {"amount", 0}},
                                   {{"txt", ""}, {"amount", 20}}}}});
  const json got = item(next);
  ASSERT_FALSE(got.is_null());
  // No code was sent, so the next one is suggested from the taken PKG-007.
  EXPECT_EQ(got["code"], "PKG-008");
  EXPECT_EQ(got["txt"], "Delivery");
  EXPECT_DOUBLE_EQ(got.value("amount", 0.0), 170.13);
  ASSERT_EQ(got["lines"].size(), 3u);
  EXPECT_EQ(got["lines"][2]["txt"], "");
  // A line sent without kind and quantity is listed as Manual with quantity 1.
  EXPECT_EQ(got["lines"][0]["lineKind"], "Manual");
  EXPECT_EQ(got["lines"][0]["qty"], 1);

  // The first case needs the PKG-008 made above: codes clash after trimming and without regard to
  // case.
  const struct {
    const char* name;
    json body;
    std::string want;
  } cases[] = {
      {"a taken code in lower case", {{"code", " pkg-008 "}, {"txt", "Again"}}, "400 codeExists"},
      {"no name", {{"txt", "  "}}, "400 invalidBody"},
      {"lines not a list", {{"txt", "x"}, {"lines", 3}}, "400 invalidBody"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(create(c.body)), c.want) << c.name;

  // The create reply itself carries the summed amount, 150.125 rounded to 150.13, without a read
  // of the list.
  auto r = create({{"txt", "Lines"},
                   {"amount", 0},
                   {"lines", {{{"txt", "a"}, {"amount", 100}}, {{"txt", "b"}, {"amount", 50.125}}}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_DOUBLE_EQ(r.json().value("amount", 0.0), 150.13);
  // With no lines there is nothing to sum, and the 0 is stored as sent.
  const int64_t nothing = createID({{"txt", "Nothing"}, {"amount", 0}});
  EXPECT_EQ(money("SELECT \"carePackageAmount\" FROM \"carePackage\" WHERE \"carePackageId\" = ?", {nothing}), 0);

  // A stored 0 whose lines sum 30 lists 30; the stored amount stays.
  const int64_t zero =
      id("INSERT INTO \"carePackage\" (\"carePackageCode\", \"carePackageTxt\", \"carePackageAmount\", "
         "\"carePackageIsDeleted\") VALUES ('PKG-100', 'Zero', 0, FALSE) RETURNING \"carePackageId\"");
  for (int i = 0; i < 3; ++i)
    exec(
        "INSERT INTO \"carePackageLine\" (\"carePackageLinePackageId\", \"carePackageLineAmount\", "
        "\"carePackageLineIsDeleted\") VALUES (?, 10, FALSE)",
        {zero});
  EXPECT_DOUBLE_EQ(item(zero).value("amount", 0.0), 30);
  // The insert names no active flag, and the package is still listed as active.
  EXPECT_TRUE(item(zero).value("isActive", false));
  EXPECT_EQ(money("SELECT \"carePackageAmount\" FROM \"carePackage\" WHERE \"carePackageId\" = ?", {zero}), 0);
}

TEST_F(CarePackages, ApplyingWritesTheCharges) {
  const int64_t e = openEpisode();
  // The lines sum 505 against a package amount of 500; the charges follow the lines, not the
  // package.
  const int64_t pkg = createID({{"txt", "Surgery pack"},
                                {"amount", 500},
                                {"lines",
                                 {{{"lineKind", "Service"}, {"refId", 4}, {"txt", "Theatre"}, {"amount", 300}},
                                  {{"lineKind", "stay"}, {"txt", ""}, {"amount", 110}},
                                  {{"lineKind", "item"}, {"txt", "Gauze"}, {"qty", 3}, {"amount", 90}},
                                  {{"lineKind", "other"}, {"txt", "Misc"}, {"amount", 5}}}}});
  auto r = apply(pkg, {{"episodeId", e}});
  ASSERT_EQ(r.status, 200) << r.res.body;
  const json ids = r.json()["chargeLineIds"];
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_LT(ids[0].get<int64_t>(), ids[3].get<int64_t>());
  // Kinds are matched in any case and mapped: stay becomes RoomCharge, other becomes ManualCharge.
  // The stay line has no text and takes the name of the package.
  EXPECT_EQ(lines(e), (std::vector<std::string>{"CarePackage Service 300 x1 Theatre",
                                                "CarePackage RoomCharge 110 x1 Surgery pack",
                                                "CarePackage Item 90 x3 Gauze", "CarePackage ManualCharge 5 x1 Misc"}));
  // A line's amount is its total, so the unit price is derived: 90 over a quantity of 3 gives 30.
  EXPECT_EQ(money("SELECT \"visitChargeLineUnitPrice\" FROM \"visitChargeLine\" WHERE \"visitChargeLineId\" = ?",
                  {ids[2].get<int64_t>()}),
            30);
  // Here count reads a single integer column, the reference sent with the line, and counts
  // nothing.
  EXPECT_EQ(count("SELECT \"visitChargeLineRefId\" FROM \"visitChargeLine\" WHERE \"visitChargeLineId\" = ?",
                  {ids[0].get<int64_t>()}),
            4);
  // Twice: two sets.
  ASSERT_EQ(apply(pkg, {{"episodeId", e}}).status, 200);
  EXPECT_EQ(lines(e).size(), 8u);

  // Without lines, through an admission of episode 12.
  const int64_t bare = createID({{"code", "PKG-900"}, {"txt", "Flat"}, {"amount", 250}});
  const int64_t adm =
      id("INSERT INTO \"admission\" (\"admissionPatientAccountId\", \"admissionVisitEpisodeId\", "
         "\"admissionStatus\", \"admissionIsDeleted\") VALUES (?, 12, 'Admitted', FALSE) RETURNING "
         "\"admissionId\"",
         {patient});
  // An episode id of 0 counts as not given, so the episode comes from the admission. A package
  // without lines writes one manual charge of its whole amount.
  auto flat = apply(bare, {{"episodeId", 0}, {"admissionId", adm}});
  ASSERT_EQ(flat.status, 200) << flat.res.body;
  EXPECT_EQ(lines(12), (std::vector<std::string>{"CarePackage ManualCharge 250 x1 Flat"}));
  // The flat charge refers to the admission it came through.
  EXPECT_EQ(count("SELECT \"visitChargeLineRefId\" FROM \"visitChargeLine\" WHERE \"visitChargeLineEpisodeId\" = 12"),
            adm);

  const struct {
    const char* name;
    std::string target;
    json body;
    std::string want;
  } cases[] = {
      {"no ids", path("care-packages", pkg, "/apply"), {{"episodeId", 0}}, "400 invalidBody"},
      {"an admission without episode", path("care-packages", pkg, "/apply"), {{"admissionId", 99999}}, "400 invalidBody"},
      {"no package", path("care-packages", 99999, "/apply"), {{"episodeId", e}}, "404 notFound"},
      {"a bad id", "/api/v1/care-packages/x/apply", {{"episodeId", e}}, "400 invalidId"},
  };
  // Sent directly rather than through apply, since one target holds an id that is not a number.
  for (const auto& c : cases) EXPECT_EQ(refusal(send("POST", c.target, c.body)), c.want) << c.name;
}

}  // namespace
}  // namespace qorvan::testsupport
