// Documents attached to the four stock documents through the real router:
// one table of cases run over every kind, the parent's status rule, the
// write rules and the files database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "org/files_images.hpp"
#include "org/org_routes_fixture.hpp"
#include "masters/txt_master.hpp"
#include "stock/stock_attachments.hpp"
#include "stock/stock_document_schema.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Runs the same three tests over each of the four stock document kinds, sending every attachment
// request through the HTTP routes. A parameter pairs a route segment with the kind whose table and
// column names the helpers splice into their SQL. Parents, files and categories are inserted
// straight into the databases, while attachments are made only by POST, so the routes' own rules
// decide what gets in. Parents, categories and attachments live in the main database and files in
// a separate one, which the last test makes unavailable.
struct Kind {
  const char* route;
  // A function pointer, so building the parameter table at program start does not call into the
  // kind; it is fetched when a test asks for it.
  const stock::StockAttachmentDocKind& (*kind)();
};

class StockAttachments : public testsupport::OrgRoutes, public ::testing::WithParamInterface<Kind> {
 protected:
  // The order matters: the base sets up the databases, the demo step is emptied before any request
  // or schema work could plant documents, and the schema is prepared last because parent() inserts
  // rows before the test's first request.
  void SetUp() override {
    OrgRoutes::SetUp();
    old = stock::replaceStockDemoSeedStep({});
    tok = signIn({});
    stock::prepareStockAttachmentDocumentSchema(ctx, mainDb.db(), kind());
  }
  // The step is held outside the fixture, so an empty one left in place would carry over to later
  // tests in the same process.
  void TearDown() override { stock::replaceStockDemoSeedStep(old); }
  const stock::StockAttachmentDocKind& kind() const { return GetParam().kind(); }
  // A parent row with the status (nullptr: NULL).
  int64_t parent(const char* status, bool deleted = false) {
    const std::string t = kind().parentTable;
    // Names cannot be bound as parameters, so they are joined in as text; the key column must be
    // the table's name followed by Id.
    return inserted(mainDb,
                    "INSERT INTO \"" + t + "\" (\"" + kind().parentStatusCol + "\", \"" + kind().parentDeletedCol +
                        "\") VALUES (?, ?) RETURNING \"" + t + "Id\"",
                    {status ? db::Value(std::string(status)) : db::Value(), deleted});
  }
  // Writes the status directly, so a test can reach Posted without meeting the conditions of a
  // real posting.
  void setStatus(int64_t p, const std::string& status) {
    exec("UPDATE \"" + kind().parentTable + "\" SET \"" + kind().parentStatusCol + "\" = ? WHERE \"" +
             kind().parentTable + "Id\" = ?",
         {status, p});
  }
  int64_t file(const std::string& name) {
    // Called first so that the insert does not depend on an earlier request having made the table.
    org::ensureFileSchema(ctx, filesDb.db());
    return inserted(filesDb, "INSERT INTO \"file\" (\"fileData\", \"fileName\") VALUES ('x', ?) RETURNING \"fileId\"",
                    {name});
  }
  int64_t category(const std::string& name) {
    return inserted(mainDb,
                    "INSERT INTO \"docCategory\" (\"docCategoryTxt\", \"docCategoryType\") VALUES (?, 0) RETURNING "
                    "\"docCategoryId\"",
                    {name});
  }
  // Takes the row without a check, so it suits only queries that return one, such as a COUNT(*).
  int64_t count(const std::string& sql) { return mainDb.db()->query_row(ctx, sql)->get_int64(0); }
  void exec(const std::string& sql, db::Params p) { mainDb.db()->exec(ctx, sql, p); }
  // For parent 7 of the stock takes this gives /api/v1/stock-takes/7/documents; the overload adds
  // the attachment's id.
  std::string path(int64_t p) {
    return std::string("/api/v1/") + GetParam().route + "/" + std::to_string(p) + "/documents";
  }
  std::string path(int64_t p, int64_t id) { return path(p) + "/" + std::to_string(id); }
  testsupport::Reply send(const std::string& method, const std::string& target, const json& body = nullptr,
                          const std::string& token = "") {
    // A null body goes out as an empty string, not as the JSON text null, and an empty token means
    // the fixture's own sign-in.
    return call(method, target, token.empty() ? tok : token, body.is_null() ? std::string() : body.dump());
  }
  // Joins status and message so that one comparison checks both, as in "404 notFound"; a reply
  // without a message leaves only the status and a space.
  static std::string refusal(const testsupport::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }
  handler::EnsureFn old;
  std::string tok;
};

TEST_P(StockAttachments, ParentsAndTheirStatus) {
  const int64_t draft = parent("Draft");
  auto empty = send("GET", path(draft));
  ASSERT_EQ(empty.status, 200) << empty.res.body;
  EXPECT_EQ(empty.json()["items"], json::array());

  // A deleted parent must look the same as one that never existed, which 999 stands for, as this
  // test makes only a few rows.
  const int64_t gone = parent("Draft", true);
  const int64_t cancelled = parent("Cancelled");
  const int64_t nullStatus = parent(nullptr);
  EXPECT_EQ(refusal(send("GET", path(gone))), "404 notFound");
  EXPECT_EQ(refusal(send("GET", path(999))), "404 notFound");
  EXPECT_EQ(refusal(send("GET", std::string("/api/v1/") + GetParam().route + "/x/documents")), "400 invalid parentId");
  // Cancelled is stricter than Posted: it refuses even a new attachment.
  EXPECT_EQ(refusal(send("POST", path(cancelled), {{"txt", "A"}})), "400 documentLocked");

  // A NULL status is a draft: everything goes.
  auto made = send("POST", path(nullStatus), {{"txt", "Invoice"}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  const int64_t id = made.json()["item"]["id"];
  EXPECT_EQ(made.json()["item"]["parentId"], nullStatus);
  EXPECT_EQ(send("PUT", path(nullStatus, id), {{"txt", "Invoice 2"}}).status, 200);

  // Posted: listed and added to, no longer changed or deleted.
  setStatus(nullStatus, "Posted");
  EXPECT_EQ(send("POST", path(nullStatus), {{"txt", "Late"}}).status, 201);
  auto list = send("GET", path(nullStatus));
  // Asserted, because the next line reads the first item.
  ASSERT_EQ(list.json()["items"].size(), 2u);
  // Shows both that the change was stored and that the older attachment is listed before "Late".
  EXPECT_EQ(list.json()["items"][0]["txt"], "Invoice 2");
  EXPECT_EQ(refusal(send("PUT", path(nullStatus, id), {{"txt", "X"}})), "400 documentLocked");
  EXPECT_EQ(refusal(send("DELETE", path(nullStatus, id))), "400 documentLocked");

  // Another parent's attachment is not found; a second delete neither.
  const int64_t mine = send("POST", path(draft), {{"txt", "Mine"}}).json()["item"]["id"];
  const int64_t other = parent("Draft");
  // Both parents are live drafts, so only the mismatch of parent and attachment can cause the 404.
  EXPECT_EQ(refusal(send("PUT", path(other, mine), {{"txt", "X"}})), "404 notFound");
  EXPECT_EQ(send("DELETE", path(draft, mine)).status, 200);
  EXPECT_EQ(refusal(send("DELETE", path(draft, mine))), "404 notFound");
  EXPECT_EQ(refusal(send("DELETE", path(draft) + "/x")), "400 invalid id");
}

TEST_P(StockAttachments, WriteRules) {
  const int64_t p = parent("Draft");
  std::string arabic;
  // Each letter takes two bytes in UTF-8, so the text is 300 letters but 600 bytes.
  for (int i = 0; i < 300; ++i) arabic += "ب";
  struct Case {
    const char* name;
    json body;
    std::string want;
  };
  // Each body breaks one rule and leaves the rest valid, so the message shows which check refused
  // it. No file is added in this test, so 4242 names none.
  for (const auto& c : {Case{"blank title", {{"txt", "   "}}, "400 nameRequired"},
                        Case{"file 0", {{"txt", "A"}, {"fileId", 0}}, "400 invalidFile"},
                        Case{"missing file", {{"txt", "A"}, {"fileId", 4242}}, "400 invalidFile"},
                        Case{"category 0", {{"txt", "A"}, {"categoryId", 0}}, "400 invalidCategory"},
                        Case{"source 0", {{"txt", "A"}, {"sourceId", 0}}, "400 invalidSource"},
                        Case{"bad date", {{"txt", "A"}, {"issueDate", "soon"}}, "400 invalidDate"},
                        Case{"bad body", {{"txt", 5}}, "400 invalid request body"}}) {
    EXPECT_EQ(refusal(send("POST", path(p), c.body)), c.want) << c.name;
  }
  // A refusal must leave no row behind; this has to run before the accepted writes below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"" + kind().table + "\""), 0);

  // Over-long text is cut, not refused, and the limit counts bytes: 300 ASCII letters become 222.
  auto ascii = send("POST", path(p), {{"txt", std::string(300, 't')}, {"notes", arabic}});
  ASSERT_EQ(ascii.status, 201) << ascii.res.body;
  EXPECT_EQ(ascii.json()["item"]["txt"], std::string(222, 't'));
  EXPECT_EQ(ascii.json()["item"]["notes"].get<std::string>().size(), 222u);  // 111 whole letters
  auto letters = send("POST", path(p), {{"txt", arabic + "ج"}});
  ASSERT_EQ(letters.status, 201) << letters.res.body;
  // substr counts bytes too, so 222 keeps 111 two-byte letters and the different last letter is
  // cut off.
  EXPECT_EQ(letters.json()["item"]["txt"], arabic.substr(0, 222));

  // The expiry date is valid, but hasExpiry is false and wins: the date comes back empty.
  auto dates = send("POST", path(p),
                    {{"txt", "Dates"}, {"issueDate", "2026-03-04"}, {"hasExpiry", false}, {"expiryDate", "2027-01-01"}});
  ASSERT_EQ(dates.status, 201) << dates.res.body;
  EXPECT_EQ(dates.json()["item"]["issueDate"], "2026-03-04");
  EXPECT_EQ(dates.json()["item"]["expiryDate"], "");
  EXPECT_EQ(dates.json()["item"]["hasExpiry"], false);
}

TEST_P(StockAttachments, FilesAndCategoriesOnUpdate) {
  const int64_t p = parent("Draft");
  const int64_t f = file("scan.pdf");
  const int64_t cat = category("Customs");
  auto made = send("POST", path(p), {{"txt", "Scan"}, {"fileId", f}, {"categoryId", cat}});
  ASSERT_EQ(made.status, 201) << made.res.body;
  // The two names come from different databases: the file's from the files database, the
  // category's from the main one.
  EXPECT_EQ(made.json()["item"]["fileName"], "scan.pdf");
  EXPECT_EQ(made.json()["item"]["categoryTxt"], "Customs");
  const int64_t id = made.json()["item"]["id"];

  // The body leaves out both ids, and they are treated differently: a missing file id keeps the
  // file, a missing category id clears the category. A client must therefore send the category
  // again with each change.
  auto updated = send("PUT", path(p, id), {{"txt", "Scan 2"}});
  ASSERT_EQ(updated.status, 200) << updated.res.body;
  EXPECT_EQ(updated.json()["item"]["fileId"], f);            // kept
  EXPECT_EQ(updated.json()["item"]["categoryId"], nullptr);  // cleared

  // The files database down: the list still answers, a write naming a file not.
  const std::string down = signInFilesDown();
  auto list = send("GET", path(p), nullptr, down);
  ASSERT_EQ(list.status, 200) << list.res.body;
  // The name is left blank instead of failing the whole list.
  EXPECT_EQ(list.json()["items"][0]["fileName"], "");
  // With its database down the file cannot be looked up, so the answer is 503 and not invalidFile,
  // though the id is a real one.
  EXPECT_EQ(refusal(send("POST", path(p), {{"txt", "B"}, {"fileId", f}}, down)), "503 filesDatabaseUnavailable");
  EXPECT_EQ(send("POST", path(p), {{"txt", "No file"}}, down).status, 201);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StockAttachments,
                         ::testing::Values(Kind{"stock-transfers", stock::stockTransferDocumentKind},
                                           Kind{"stock-adjustments", stock::stockAdjustmentDocumentKind},
                                           Kind{"stock-takes", stock::stockTakeDocumentKind},
                                           Kind{"stock-issue-receipts", stock::stockIssueReceiptDocumentKind}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "stock-takes" becomes "stocktakes"; the results must stay
                           // distinct.
                           std::string n = info.param.route;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

}  // namespace
