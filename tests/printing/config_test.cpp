// Report configurations: the shape checks, and the enrichment from the
// session's branch and its print images in real databases, with the image
// cache in front of the files database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "org/branches.hpp"
#include "org/files_images.hpp"
#include "printing/server/report_config.hpp"
#include "support/temp_db.hpp"

namespace qorvan::printingtest {
namespace {

using nlohmann::json;
using printing::ValidateConfig;

// Covers a report configuration from its check to its completion: ValidateConfig lists what is
// wrong with a text, and EnrichConfig adds the locale, print details, branch name and images that
// the client left out. The enrichment tests store a branch in one temporary database and its
// images in another, then compare the JSON that comes back. The image cache lives outside both
// databases and is shared by the tests, so whoever uses it clears it before and after.
std::vector<std::string> problems(std::string_view config) { return ValidateConfig(config).errors; }

// Rows may be empty, while columns need at least one entry, so this is about the smallest table
// that passes.
const std::string kGoodTable = R"("table":{"columns":[{"key":"a","label":"A"}],"rows":[]})";
// Appends extra as further top-level members of a valid configuration, so a reported problem can
// only come from extra. It takes members without outer braces or a leading comma: "pageSize":"A4"
// ends up after the table, and an empty text adds nothing.
std::string good(const std::string& extra) {
  return "{\"meta\":{\"title\":\"T\"}," + kGoodTable + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(ValidateConfig, ProblemsInTheOrderFound) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> want;
  };
  // Page sizes are read loosely and locales strictly: " a5 " passes despite its spaces and small
  // letter, while "AR" is refused. The chart type is looked at only when enabled is the boolean
  // true; the text "true" lets "donut" through.
  const std::vector<Case> cases = {
      {"empty", "", {"config is empty"}},
      {"null is an empty object", "null", {"meta.title is required", "table is required"}},
      {"blank title, empty columns, object rows",
       R"({"meta":{"title":" "},"table":{"columns":[],"rows":{}}})",
       {"meta.title is required", "table.columns must be a non-empty array", "table.rows must be an array"}},
      {"a column without label, then a number",
       R"({"meta":{"title":"T"},"table":{"columns":[{"key":"a"},7],"rows":[]}})",
       {"table.columns[0].label is required", "table.columns[1] must be an object"}},
      {"blank key and a label of the wrong kind",
       R"({"meta":{"title":"T"},"table":{"columns":[{"key":"  ","label":3}],"rows":[]}})",
       {"table.columns[0].key is required", "table.columns[0].label is required"}},
      {"a good one", good(""), {}},
      {"enabled as text checks nothing", good(R"("chart":{"enabled":"true","type":"donut"})"), {}},
      {"enabled true refuses Bar",
       good(R"("chart":{"enabled":true,"type":"Bar"})"),
       {"chart.type must be bar, line, or pie when chart.enabled is true"}},
      {"enabled true refuses donut",
       good(R"("chart":{"enabled":true,"type":"donut"})"),
       {"chart.type must be bar, line, or pie when chart.enabled is true"}},
      {"enabled true takes pie", good(R"("chart":{"enabled":true,"type":"pie"})"), {}},
      {"a5 with spaces passes", good(R"("pageSize":" a5 ")"), {}},
      {"an empty page size raises nothing", good(R"("pageSize":"")"), {}},
      {"a page size of another kind raises nothing", good(R"("pageSize":5)"), {}},
      {"Letter is refused", good(R"("pageSize":"Letter")"), {"pageSize must be A4 or A5"}},
      {"AR is refused", good(R"("locale":"AR")"), {"locale must be ar or en"}},
      {"fr is refused", good(R"("locale":"fr")"), {"locale must be ar or en"}},
      {"en passes", good(R"("locale":"en")"), {}},
  };
  for (const auto& c : cases) {
    auto r = ValidateConfig(c.config);
    // Compares the whole list, order included: checking goes on after the first problem, and
    // column problems carry their index counted from zero.
    EXPECT_EQ(r.errors, c.want) << c.name;
    EXPECT_EQ(r.ok, c.want.empty()) << c.name;
  }
  // Three of these are valid JSON but not objects, and they fail in the same way as the broken
  // "{". Only null is let through above, as an empty object.
  for (const char* notObject : {"[]", "{", "\"text\"", "12"}) {
    auto p = problems(notObject);
    // Asserted because p[0] below must exist; indexing an empty vector is undefined.
    ASSERT_EQ(p.size(), 1u) << notObject;
    EXPECT_TRUE(p[0].starts_with("invalid json: ")) << p[0];
  }
  // A good result has no "errors" member at all, not an empty list.
  EXPECT_EQ(printing::validationJSON(ValidateConfig(good(""))).dump(), R"({"ok":true})");
  EXPECT_EQ(printing::validationJSON(ValidateConfig("")).dump(), R"({"ok":false,"errors":["config is empty"]})");
}

// Gives each test its own pair of databases, since they are plain members of a fixture object that
// is built anew per test. The image cache outlives that object, and an image id cached by one test
// could answer for another test's image, hence the clearing at both ends.
class Enrich : public ::testing::Test {
 protected:
  void SetUp() override {
    printing::imageCacheClear();
    org::ensureBranchSchema(ctx, main.db());
    org::ensureImageSchema(ctx, files.db());
    // The length counts the 8 bytes of the PNG signature and the 7 of "-header". The signature is
    // what lets the enrichment name the type image/png.
    header = upload(std::string("\x89PNG\r\n\x1A\n-header", 15));
    footer = upload("   <svg>spaces first</svg>");
    // The name is stored with a space before it and a tab after it, so that the tests can see it
    // come out trimmed as "Main branch".
    branch = insert(
        "INSERT INTO \"branch\" (\"branchTxt\", \"branchPrintHeaderImageId\", \"branchPrintFooterImageId\") "
        "VALUES (' Main branch\t', ?, ?) RETURNING \"branchId\"",
        {header, footer});
    bare = insert("INSERT INTO \"branch\" (\"branchTxt\") VALUES ('Bare') RETURNING \"branchId\"", {});
  }
  void TearDown() override { printing::imageCacheClear(); }

  int64_t upload(const std::string& bytes) {
    db::Tx tx = files->begin(ctx);
    int64_t id = org::uploadImage(ctx, tx, 1, bytes);
    tx.commit();
    return id;
  }
  // The statement must return the new id as its first column through RETURNING. The commit makes
  // the row visible to reads outside this transaction.
  int64_t insert(const std::string& sql, db::Params params) {
    db::Tx tx = main->begin(ctx);
    int64_t id = tx.query_row(ctx, sql, std::move(params))->get_int64(0);
    tx.commit();
    return id;
  }
  // Parses the result again, so that tests compare members and not the layout of the text.
  json enrich(const std::string& config, int64_t branchID, const std::string& locale = "ar",
              const std::string& user = "Amira") {
    return json::parse(printing::EnrichConfig(config, user, locale, branchID, main.db(), files.db()));
  }

  core::Context ctx = core::Context::background();
  testsupport::TempDb main{"main.fdb"};
  testsupport::TempDb files{"files.fdb"};
  // Filled by SetUp: header and footer are image ids in the files database, branch refers to both,
  // and bare refers to neither.
  int64_t header = 0, footer = 0, branch = 0, bare = 0;
};

TEST_F(Enrich, FillsWhatTheClientLeftOut) {
  // An empty text is taken as an empty object here, although ValidateConfig reports it as a
  // problem. The locale "fr" is likewise passed on unchecked.
  const json j = enrich("", branch, "fr");
  EXPECT_EQ(j["locale"], "fr");
  EXPECT_EQ(j["printMeta"]["userFullName"], "Amira");
  EXPECT_EQ(j["printMeta"]["language"], "fr");
  // The moment of printing cannot be known in advance, so only its form is checked: 20 characters
  // ending in Z.
  EXPECT_EQ(j["printMeta"]["printedAt"].get<std::string>().size(), std::string("2025-03-01T08:30:00Z").size());
  EXPECT_TRUE(j["printMeta"]["printedAt"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(j["meta"]["branch"], "Main branch");
  // The 15 stored bytes make exactly 20 base64 characters, so there is no padding at the end.
  EXPECT_EQ(j["images"]["header"], "data:image/png;base64,iVBORw0KGgotaGVhZGVy");
  // Leading spaces before "<svg": not taken for SVG.
  EXPECT_TRUE(j["images"]["footer"].get<std::string>().starts_with("data:application/octet-stream;base64,"));

  // What the client sent stays; a null locale counts as present.
  const json kept = enrich(R"({"locale":null,"printMeta":{"printedAt":"then","userFullName":"X"},
                                "meta":{"branch":"Mine"},"images":{"header":"   ","footer":"data:x"}})",
                           branch);
  EXPECT_TRUE(kept["locale"].is_null());
  // The missing language is added beside the two values sent. It comes from the locale argument
  // "ar", not from the configuration's own locale, which is null.
  EXPECT_EQ(kept["printMeta"], json({{"printedAt", "then"}, {"userFullName", "X"}, {"language", "ar"}}));
  EXPECT_EQ(kept["meta"]["branch"], "Mine");
  EXPECT_EQ(kept["images"], json({{"header", "   "}, {"footer", "data:x"}}));

  // A text printMeta becomes an object of three; a blank branch and an
  // empty header are filled, a footer of spaces is a value and stays.
  const json replaced =
      enrich(R"({"printMeta":"x","meta":{"branch":" \t"},"images":{"header":"","footer":" "}})", branch);
  EXPECT_EQ(replaced["printMeta"].size(), 3u);
  EXPECT_EQ(replaced["meta"]["branch"], "Main branch");
  EXPECT_TRUE(replaced["images"]["header"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(replaced["images"]["footer"], " ");
}

TEST_F(Enrich, WithoutBranchImagesOrDatabases) {
  // A branch without print images leaves images absent.
  json j = enrich(R"({"meta":{"title":"T"}})", bare);
  EXPECT_FALSE(j.contains("images"));
  EXPECT_EQ(j["meta"], json({{"title", "T"}, {"branch", "Bare"}}));
  // No branch, no databases: only what needs neither; meta always leaves.
  j = json::parse(printing::EnrichConfig("null", "", "", 0, nullptr, nullptr));
  // The two members are meta and printMeta; an empty locale argument adds no "locale".
  EXPECT_EQ(j.size(), 2u);
  EXPECT_EQ(j["meta"], json::object());
  // The user name and the locale were passed empty, and they are left out instead of being written
  // as empty texts.
  EXPECT_EQ(j["printMeta"].size(), 1u);
  // A missing or deleted branch gives nothing.
  EXPECT_FALSE(enrich("{}", 99999)["meta"].contains("branch"));
  // 1 << 40 is 1099511627776, more than 32 bits can hold. Such an id has to end like a missing
  // branch, without an exception. The shift is done on int64_t because shifting a 32-bit int that
  // far is undefined.
  EXPECT_FALSE(enrich("{}", int64_t(1) << 40)["meta"].contains("branch"));
  try {
    printing::EnrichConfig("[1]", "", "", 0, nullptr, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const core::Error& e) {
    EXPECT_TRUE(e.text().starts_with("invalid config json: ")) << e.text();
  }
}

TEST_F(Enrich, ImagesComeFromTheCacheOnceRead) {
  EXPECT_EQ(printing::ImageDataURI(ctx, files.db(), 0), "");
  EXPECT_EQ(printing::ImageDataURI(ctx, files.db(), 424242), "");
  EXPECT_FALSE(printing::imageCacheGet(424242));  // empty results are not cached
  // This first read fills the cache that the rest of the test relies on.
  const std::string uri = printing::ImageDataURI(ctx, files.db(), header);
  {
    db::Tx tx = files->begin(ctx);
    org::deleteImage(ctx, tx, 1, header);
    tx.commit();
  }
  // The row is gone from the database by now, so the same result can only have come from the
  // cache. After the clearing below, the same call gives an empty text.
  EXPECT_EQ(printing::ImageDataURI(ctx, files.db(), header), uri);
  printing::imageCacheClear();
  EXPECT_EQ(printing::ImageDataURI(ctx, files.db(), header), "");
}

TEST(ImageCache, The201stIdEvictsTheFirstStored) {
  // The count has to start from zero; an entry left by another test would bring the first eviction
  // forward.
  printing::imageCacheClear();
  for (int64_t id = 1; id <= 200; ++id) printing::imageCacheSet(id, "data:" + std::to_string(id));
  // Read a moment ago, and stored again: it keeps its first place.
  EXPECT_EQ(printing::imageCacheGet(1), "data:1");
  // Replaces the value without adding an entry, so the cache still holds exactly 200.
  printing::imageCacheSet(1, "data:1 again");
  printing::imageCacheSet(201, "data:201");
  // Id 1 goes although it was read and written last: entries leave in the order they were first
  // stored, not by latest use.
  EXPECT_FALSE(printing::imageCacheGet(1));
  EXPECT_EQ(printing::imageCacheGet(2), "data:2");
  EXPECT_EQ(printing::imageCacheGet(201), "data:201");
  printing::imageCacheSet(202, "");  // ignored
  // Id 2 is now the oldest entry. Had the empty value for 202 been stored, it would have pushed
  // this one out.
  EXPECT_EQ(printing::imageCacheGet(2), "data:2");
  printing::imageCacheClear();
}

}  // namespace
}  // namespace qorvan::printingtest
