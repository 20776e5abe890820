// Taxes: the write rules, the card check and the list.
#include "org/taxes.hpp"

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "handler/reference_checks.hpp"
#include "org/module.hpp"
#include "org/org_fixture.hpp"

using namespace qorvan;
using testsupport::errorOf;

namespace {

// The tests share one database with its tax and card tables, and only the tax rows are cleared
// between them. The helpers take the same road as a write request: parse the body, normalize it,
// then run the operation in a transaction. A rule's error passes out of them, which lets errorOf
// wrap a whole call.
class Taxes : public testsupport::OrgSuite {
 protected:
  // This static method hides the base one, so the base setup has to be called by name, and first,
  // since the statements after it use the shared handle.
  static void SetUpTestSuite() {
    OrgSuite::SetUpTestSuite();
    org::ensureTaxSchema(ctx, handle());
    // The card table's owner is not built yet: the fixture makes the columns
    // the tax reads.
    handle()->exec_ddl(ctx,
                       "CREATE TABLE \"accountCard\" (\"accountCardId\" INTEGER NOT NULL PRIMARY KEY, "
                       "\"accountCardTxt\" VARCHAR(222), \"accountCardIsDeleted\" BOOLEAN)");
    // Card 115 is live and card 212 is marked deleted, so that the card check can be tried on
    // both.
    handle()->exec(ctx, "INSERT INTO \"accountCard\" VALUES (115, 'VAT payable', FALSE)");
    handle()->exec(ctx, "INSERT INTO \"accountCard\" VALUES (212, 'Old card', TRUE)");
  }
  // Left-over rows would cause name clashes and wrong counts in the next test.
  void SetUp() override { handle()->exec(ctx, "DELETE FROM \"tax\""); }

  // Meant for bodies that parse, since the result is dereferenced even after a failed expectation.
  // Malformed bodies are tried on fromJSON directly.
  static org::TaxWrite write(const nlohmann::json& body) {
    auto req = org::TaxWriteRequest::fromJSON(body);
    EXPECT_TRUE(req) << body.dump();
    return org::normalizeTaxWrite(*req);
  }
  // The 7 is the acting user's id, which the test of stored values reads back from taxUserId.
  static nlohmann::json create(const nlohmann::json& body) {
    auto w = write(body);
    return inTx([&](db::Tx& tx) { return org::createTax(ctx, tx, 7, w); });
  }
  static nlohmann::json update(int64_t id, const nlohmann::json& body) {
    auto w = write(body);
    return inTx([&](db::Tx& tx) { return org::updateTax(ctx, tx, 7, id, w); });
  }
  static void remove(int64_t id) {
    inTx([&](db::Tx& tx) { org::deleteTax(ctx, tx, 7, id); });
  }
  static nlohmann::json get(int64_t id) {
    return inTx([&](db::Tx& tx) { return org::getTax(ctx, tx, id); });
  }
};

// These rules work on values alone, so the test needs no fixture and no database.
TEST(TaxRules, TypesAndBodies) {
  // The type is trimmed and lowercased, then kept only if it is a known word. Anything else
  // becomes empty instead of an error: " VAT " gives "vat", while "vat 15" gives "".
  struct Case {
    std::string in, out;
  } types[] = {{" VAT ", "vat"}, {"Sales", "sales"}, {"other", "other"}, {"WITHHOLDING", "withholding"},
               {"gst", ""},      {"", ""},           {"vat 15", ""}};
  for (const auto& c : types) EXPECT_EQ(org::normalizeTaxType(c.in), c.out) << c.in;

  // Wrong JSON kinds are refused, not converted. The last number is the largest unsigned 64-bit
  // value: forced into a signed id it would turn into -1, which the card check reads as no card.
  for (const char* bad : {R"([])", R"({"txt": 5})", R"({"txt":"a","isActive":"yes"})",
                          R"({"txt":"a","accountCardId":1.5})", R"({"txt":"a","accountCardId":"115"})",
                          R"({"txt":"a","percent":"15"})", R"({"txt":"a","accountCardId":18446744073709551615})"}) {
    EXPECT_FALSE(org::TaxWriteRequest::fromJSON(nlohmann::json::parse(bad))) << bad;
  }
  // An explicit null counts as a missing field, so isActive takes its default of true.
  auto nulls = org::TaxWriteRequest::fromJSON(
      nlohmann::json::parse(R"({"txt":" VAT 15 ","isActive":null,"accountCardId":null,"notes":null})"));
  ASSERT_TRUE(nulls);
  org::TaxWrite w = org::normalizeTaxWrite(*nulls);
  EXPECT_EQ(w.Txt, "VAT 15");
  EXPECT_TRUE(w.IsActive);
  // A blank name gets through parsing, which looks at the shape of the body, and is refused by
  // normalizing, which applies the rules.
  EXPECT_EQ(errorOf([] { org::normalizeTaxWrite(*org::TaxWriteRequest::fromJSON({{"txt", " \t"}})); }), "nameRequired");
}

TEST_F(Taxes, StoresWhatTheRulesSay) {
  // The percent has no range: -5 and 250 are stored as given. An unknown type is stored as empty,
  // and a missing percent as 0.
  struct Case {
    nlohmann::json body;
    std::string type;
    double percent;
  } cases[] = {
      {{{"txt", "VAT"}, {"type", " VAT "}, {"percent", 15}}, "vat", 15},
      {{{"txt", "GST"}, {"type", "gst"}, {"percent", -5}}, "", -5},
      {{{"txt", "Luxury"}, {"type", "Sales"}, {"percent", 250}}, "sales", 250},
      {{{"txt", "Untyped"}}, "", 0},
  };
  for (const auto& c : cases) {
    auto row = create(c.body);
    EXPECT_EQ(row["type"], c.type) << c.body.dump();
    EXPECT_EQ(row["percent"], c.percent) << c.body.dump();
    EXPECT_EQ(row, get(row["id"])) << "read back as stored";
  }
  // With the lowest and the highest user id both 7, no row can carry another one.
  auto user = handle()->query_row(ctx, "SELECT MIN(\"taxUserId\"), MAX(\"taxUserId\") FROM \"tax\"");
  EXPECT_EQ(user->get_int64(0), 7);
  EXPECT_EQ(user->get_int64(1), 7);
}

TEST_F(Taxes, NamesAreUniqueAmongLiveTaxesIgnoringCase) {
  auto first = create({{"txt", "vat 15"}});
  EXPECT_EQ(errorOf([] { create({{"txt", "Vat 15"}}); }), "nameExists");
  auto other = create({{"txt", "Vat 5"}});
  EXPECT_EQ(errorOf([&] { update(other["id"], {{"txt", "VAT 15"}}); }), "nameExists");
  // Its own name is no clash.
  EXPECT_EQ(update(first["id"], {{"txt", "VAT 15"}})["txt"], "VAT 15");
  // Deleting the tax frees its name, so the same text can be created again.
  remove(first["id"]);
  EXPECT_EQ(create({{"txt", "vat 15"}})["txt"], "vat 15");
}

TEST_F(Taxes, DeletedTaxesAreReadButNotWritten) {
  const int64_t id = create({{"txt", "Gone"}})["id"];
  remove(id);
  // The read still finds the row, so deleting marks a tax and doesn't erase it. Writes, a second
  // delete included, treat it as absent.
  EXPECT_EQ(get(id)["txt"], "Gone");
  EXPECT_EQ(errorOf([&] { update(id, {{"txt", "Back"}}); }), "notFound");
  EXPECT_EQ(errorOf([&] { remove(id); }), "notFound");
  // An id no column can hold matches no row.
  for (int64_t none : {int64_t{999999}, int64_t{5'000'000'000}}) {
    // 5,000,000,000 is above 2,147,483,647, the highest 32-bit integer, and must end as notFound
    // like 999999, not as a conversion error.
    EXPECT_EQ(errorOf([&] { get(none); }), "notFound") << none;
    EXPECT_EQ(errorOf([&] { remove(none); }), "notFound") << none;
  }
}

TEST_F(Taxes, UpdateIsAFullReplacement) {
  auto row = create({{"txt", "VAT"}, {"isActive", false}, {"accountCardId", 115}, {"notes", " n "}});
  EXPECT_EQ(row["accountCardId"], 115);
  EXPECT_EQ(row["accountCardTxt"], "VAT payable");
  EXPECT_EQ(row["isActive"], false);
  EXPECT_EQ(row["notes"], "n");
  // The body holds only the name, so the card, the inactive flag and the notes all fall back to
  // their defaults and nothing of the old row is kept.
  auto after = update(row["id"], {{"txt", "VAT"}});
  EXPECT_EQ(after["accountCardId"], nullptr);
  EXPECT_EQ(after["accountCardTxt"], "");
  EXPECT_EQ(after["isActive"], true);
  EXPECT_EQ(after["notes"], "");
}

TEST_F(Taxes, CardCheck) {
  // A missing, zero or negative card id means no card and gives no error.
  for (std::optional<int64_t> none : {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(-3)}) {
    EXPECT_EQ(inTx([&](db::Tx& tx) { return org::normalizeTaxAccountCard(ctx, tx, none); }), std::nullopt);
  }
  // A deleted card and one that never existed get the same answer.
  EXPECT_EQ(errorOf([] { create({{"txt", "Deleted card"}, {"accountCardId", 212}}); }), "invalidAccountCard");
  EXPECT_EQ(errorOf([] { create({{"txt", "No card"}, {"accountCardId", 9}}); }), "invalidAccountCard");

  // A card whose row was deleted after the write keeps its id, without a name.
  handle()->exec(ctx, "INSERT INTO \"accountCard\" VALUES (300, 'Soon gone', FALSE)");
  // The card has to be live here, because the write checks it. The later reads show that a tax
  // isn't dropped when its card row is missing.
  auto row = create({{"txt", "Linked"}, {"accountCardId", 300}});
  handle()->exec(ctx, "DELETE FROM \"accountCard\" WHERE \"accountCardId\" = 300");
  EXPECT_EQ(get(row["id"])["accountCardId"], 300);
  EXPECT_EQ(get(row["id"])["accountCardTxt"], "");
}

TEST_F(Taxes, WithoutTheCardTableEveryCardIsInvalidAndNothingIsMade) {
  // A database of its own is needed, as the suite's shared one already has the card table.
  testsupport::TempDb bare("bare.fdb");
  org::ensureTaxSchema(ctx, bare.db());
  EXPECT_EQ(errorOf([&] { inTx([&](db::Tx& tx) { return org::normalizeTaxAccountCard(ctx, tx, 115); }, bare.db()); }),
            "invalidAccountCard");
  EXPECT_FALSE(db::tableExists(ctx, bare.db(), "accountCard"));
  // The list and the read go on without card names.
  auto w = org::normalizeTaxWrite(*org::TaxWriteRequest::fromJSON({{"txt", "VAT"}}));
  // User id 0 stands for no user and is stored as NULL, which the last check of this test reads.
  auto row = inTx([&](db::Tx& tx) { return org::createTax(ctx, tx, 0, w); }, bare.db());
  EXPECT_EQ(row["accountCardTxt"], "");
  auto page = inTx([&](db::Tx& tx) { return org::listTaxes(ctx, tx, {}); }, bare.db());
  EXPECT_EQ(page.TotalCount, 1);
  EXPECT_TRUE(bare->query_row(ctx, "SELECT \"taxUserId\" FROM \"tax\"")->is_null(0));
}

TEST_F(Taxes, List) {
  create({{"txt", "Beta"}, {"type", "sales"}, {"percent", 5}});
  create({{"txt", "alpha"}, {"type", "vat"}, {"percent", 15}, {"isActive", false}});
  create({{"txt", "Gamma"}, {"percent", 1}});
  // "Alphabet" would match the search for "ALPHA" below. Once deleted it must stay out of the
  // search and out of the total of 3.
  const int64_t gone = create({{"txt", "Alphabet"}})["id"];
  remove(gone);

  auto list = [](http::ListQuery q) { return inTx([&](db::Tx& tx) { return org::listTaxes(ctx, tx, q); }); };
  auto names = [](const org::TaxListPage& p) { return testsupport::rowNames(p.Items); };
  // The column name is matched in any letter case, but the names themselves sort capitals first:
  // "Beta", "Gamma", "alpha". Gamma has an empty type and so comes last in descending order. Notes
  // can't be sorted by and falls back to id.
  const testsupport::SortCase cases[] = {
      {"", "asc", "id", {"Beta", "alpha", "Gamma"}},        {"TXT", "asc", "txt", {"Beta", "Gamma", "alpha"}},
      {"type", "desc", "type", {"alpha", "Beta", "Gamma"}}, {"Percent", "asc", "percent", {"Gamma", "Beta", "alpha"}},
      {"notes", "asc", "id", {"Beta", "alpha", "Gamma"}},
  };
  testsupport::expectSorts(
      [&](const std::string& by, const std::string& dir) {
        auto page = list({.SortBy = by, .SortDir = dir});
        EXPECT_EQ(page.TotalCount, 3);
        return page;
      },
      cases);
  auto found = list({.Search = "ALPHA"});
  EXPECT_EQ(names(found), std::vector<std::string>{"alpha"});
  // Three rows in pages of two leave one for the second page.
  auto second = list({.Page = 2, .PageSize = 2});
  EXPECT_EQ(names(second), std::vector<std::string>{"Gamma"});
  // All overrides both paging values: the answer reports page 1 with the row count, 3, as its
  // size.
  auto all = list({.Page = 3, .PageSize = 1, .All = true});
  EXPECT_EQ(all.Query.Page, 1);
  EXPECT_EQ(all.Query.PageSize, 3);
  EXPECT_EQ(all.Items.size(), 3u);
}

// The module plugs the tax ensure into the shared checks: a handler that
// runs the reference ensures of "tax" before its transaction finds the table.
TEST(TaxChecks, TheModuleEnsuresTheTaxTableForOtherChecks) {
  testsupport::TempDb fresh("fresh.fdb");
  const auto bg = core::Context::background();
  const handler::ReferenceEnsures plugged(org::module().referenceEnsures);
  // Nothing else in this test makes the table, so finding it shows that the module's list has an
  // entry for "tax" and that it ran.
  handler::ensureReferenceTables(plugged, bg, fresh.db(), {"tax"});
  EXPECT_TRUE(db::tableExists(bg, fresh.db(), "tax"));
}

}  // namespace
