// A party's documents through the real router: the write rules, the party
// scope, categories and sources, and the files held in the files database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ledger/party_record.hpp"
#include "org/files_images.hpp"
#include "org/org_routes_fixture.hpp"
#include "masters/txt_master.hpp"
#include "support/http_call.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::statusAndMessage;

namespace {

// The tests drive the document routes through send, while parties, files and categories are mostly
// inserted straight into their tables, so a test can set up states such as a deleted party before
// any request. Parties, categories and documents live in mainDb, files in filesDb, so no single
// statement covers a document and its file. Each request carries the token in tok, which a test
// may replace to change the session it acts under.
class PartyDocuments : public testsupport::OrgRoutes {
 protected:
  void SetUp() override {
    OrgRoutes::SetUp();
    tok = signIn({});
  }
  // A null body becomes an empty string, so GET and DELETE calls send nothing rather than the JSON
  // text null.
  testsupport::Reply send(const std::string& method, const std::string& p, const json& body = nullptr) {
    return call(method, "/api/v1" + p, tok, body.is_null() ? std::string() : body.dump());
  }
  // The schema call comes first because the insert bypasses the routes and needs the table to
  // exist. The row gets type 1, and deleted only sets a flag, so a deleted party still has an id
  // to ask for.
  int64_t party(const std::string& name, bool deleted = false) {
    ledger::ensureAccountSchema(ctx, mainDb.db());
    return inserted(mainDb,
                    "INSERT INTO \"account\" (\"accountTxt\", \"accountType\", \"accountIsDeleted\") "
                    "VALUES (?, 1, ?) RETURNING \"accountId\"",
                    {name, deleted});
  }
  // The content is the single byte x; the tests look only at the id and the name.
  int64_t file(const std::string& name) {
    org::ensureFileSchema(ctx, filesDb.db());
    return inserted(filesDb, "INSERT INTO \"file\" (\"fileData\", \"fileName\") VALUES ('x', ?) RETURNING \"fileId\"",
                    {name});
  }
  // Sets the flag and leaves the row, so a document's fileId still points at a stored row.
  void deleteFile(int64_t id) {
    filesDb->exec(ctx, "UPDATE \"file\" SET \"fileIsDeleted\" = TRUE WHERE \"fileId\" = ?", {id});
  }
  int64_t category(const std::string& name) {
    org::ensureTxtMasterSchema(ctx, mainDb.db(), org::txtMasterBySlug("doc-categories"));
    return inserted(mainDb,
                    "INSERT INTO \"docCategory\" (\"docCategoryTxt\", \"docCategoryType\") VALUES (?, 0) "
                    "RETURNING \"docCategoryId\"",
                    {name});
  }
  static std::string path(int64_t p) { return "/accounts/" + std::to_string(p) + "/documents"; }
  // path(7, 3) gives /accounts/7/documents/3; send puts /api/v1 in front.
  static std::string path(int64_t p, int64_t id) { return path(p) + "/" + std::to_string(id); }
  std::string tok;
};

TEST_F(PartyDocuments, WriteRules) {
  const int64_t p = party("Vendor");
  const std::string long300(300, 't');
  // With a want, only status and message are compared, and key and value stay unused. With an
  // empty want the row must be created and item[key] must equal value: a title of 300 letters
  // comes back as its first 222, and an expiry date sent with hasExpiry false comes back as "".
  struct Case {
    const char* name;
    json body;
    std::string want;  // a refusal, or "" for a created row
    std::string key;   // the key of the item to compare
    json value;
  } cases[] = {
      {"long title", {{"txt", long300}}, "", "txt", long300.substr(0, 222)},
      {"blank title", {{"txt", "  "}}, "400 nameRequired", "", nullptr},
      {"file 0", {{"txt", "A"}, {"fileId", 0}}, "400 invalidFile", "", nullptr},
      {"missing file", {{"txt", "A"}, {"fileId", 4242}}, "400 invalidFile", "", nullptr},
      {"bad date", {{"txt", "A"}, {"issueDate", "yesterday"}}, "400 invalidDate", "", nullptr},
      {"missing category", {{"txt", "A"}, {"categoryId", 77}}, "400 invalidCategory", "", nullptr},
      {"missing source", {{"txt", "A"}, {"sourceId", 77}}, "400 invalidSource", "", nullptr},
      {"expiry without flag", {{"txt", "A"}, {"hasExpiry", false}, {"expiryDate", "2031-01-01"}}, "", "expiryDate", ""},
      {"expiry with flag",
       {{"txt", "A"}, {"hasExpiry", true}, {"expiryDate", "2031-01-01"}},
       "",
       "expiryDate",
       "2031-01-01"},
      {"plain date", {{"txt", "A"}, {"issueDate", "2024-05-06"}}, "", "issueDate", "2024-05-06"},
      {"timed date", {{"txt", "A"}, {"issueDate", "2024-05-06T10:30:00Z"}}, "", "issueDate", "2024-05-06T10:30:00Z"},
  };
  for (const auto& c : cases) {
    auto r = send("POST", path(p), c.body);
    if (!c.want.empty()) {
      EXPECT_EQ(statusAndMessage(r), c.want) << c.name;
      continue;
    }
    // A failed create ends the test here, since the checks below read an item that a refusal does
    // not carry.
    ASSERT_EQ(r.status, 201) << c.name << " " << r.res.body;
    EXPECT_EQ(r.json()["item"][c.key], c.value) << c.name;
    // The count pins the item's shape, so adding or dropping a member fails here.
    EXPECT_EQ(r.json()["item"].size(), 13u) << c.name;
  }
  EXPECT_EQ(statusAndMessage(send("POST", path(987654), {{"txt", "A"}})), "404 accountNotFound");
  // Zero is refused as a malformed id with 400, unlike an unknown or deleted party, which gives
  // 404.
  EXPECT_EQ(statusAndMessage(send("GET", "/accounts/0/documents")), "400 invalid accountId");
  EXPECT_EQ(statusAndMessage(send("GET", path(party("Gone", true)))), "404 accountNotFound");
  EXPECT_EQ(send("GET", path(party("Empty"))).json()["items"], json::array());
}

TEST_F(PartyDocuments, UpdateKeepsTheFileAndClearsTheRest) {
  const int64_t p = party("Vendor");
  const int64_t f = file("passport.pdf");
  const int64_t cat = category("ID");
  auto r = send("POST", path(p), {{"txt", "Passport"}, {"fileId", f}, {"categoryId", cat}, {"notes", "n"}});
  ASSERT_EQ(r.status, 201) << r.res.body;
  const int64_t id = r.json()["item"]["id"];
  EXPECT_EQ(r.json()["item"]["fileName"], "passport.pdf");
  EXPECT_EQ(r.json()["item"]["categoryTxt"], "ID");

  // The body names only the title: the omitted category becomes null and the notes become empty,
  // but the omitted file stays. An update is therefore a replacement for every field checked here
  // except the file.
  auto u = send("PUT", path(p, id), {{"txt", "Passport 2"}});
  ASSERT_EQ(u.status, 200) << u.res.body;
  EXPECT_EQ(u.json()["item"]["fileId"], f);
  EXPECT_TRUE(u.json()["item"]["categoryId"].is_null());
  EXPECT_EQ(u.json()["item"]["notes"], "");

  // A deleted category keeps its id and loses its name.
  ASSERT_EQ(send("PUT", path(p, id), {{"txt", "Passport 3"}, {"categoryId", cat}}).status, 200);
  mainDb->exec(ctx, "UPDATE \"docCategory\" SET \"docCategoryIsDeleted\" = TRUE WHERE \"docCategoryId\" = ?", {cat});
  const json listed = send("GET", path(p)).json()["items"][0];
  EXPECT_EQ(listed["categoryId"], cat);
  EXPECT_EQ(listed["categoryTxt"], "");

  // A deleted file lists without its name and stops updates that keep it.
  deleteFile(f);
  const json again = send("GET", path(p)).json()["items"][0];
  EXPECT_EQ(again["fileId"], f);
  EXPECT_EQ(again["fileName"], "");
  EXPECT_EQ(statusAndMessage(send("PUT", path(p, id), {{"txt", "Passport 4"}})), "400 invalidFile");
  // The title is blank as well, so the 404 shows that the document is looked up before the name is
  // checked.
  EXPECT_EQ(statusAndMessage(send("PUT", path(p, 999), {{"txt", " "}})), "404 notFound");

  // This party exists, so the 404 below comes from the document belonging to another party.
  const int64_t other = party("Other");
  EXPECT_EQ(statusAndMessage(send("DELETE", path(other, id))), "404 notFound");
  EXPECT_EQ(send("GET", path(p)).json()["items"].size(), 1u);
  EXPECT_EQ(send("DELETE", path(p, id)).status, 200);
  EXPECT_EQ(statusAndMessage(send("DELETE", path(p, id))), "404 notFound");
}

TEST_F(PartyDocuments, FilesDatabaseDown) {
  const int64_t p = party("Vendor");
  const int64_t f = file("scan.png");
  ASSERT_EQ(send("POST", path(p), {{"txt", "Scan"}, {"fileId", f}}).status, 201);
  // The document was stored while the files database still answered; from here on send uses the
  // new session.
  tok = signInFilesDown();
  auto listed = send("GET", path(p));
  ASSERT_EQ(listed.status, 200) << listed.res.body;
  EXPECT_EQ(listed.json()["items"][0]["fileId"], f);
  EXPECT_EQ(listed.json()["items"][0]["fileName"], "");
  // The same file id was accepted above, so an unreachable database is told apart from a bad id,
  // which would give 400 invalidFile.
  EXPECT_EQ(statusAndMessage(send("POST", path(p), {{"txt", "Scan"}, {"fileId", f}})), "503 filesDatabaseUnavailable");
}

TEST_F(PartyDocuments, PartyDeleteTakesTheDocumentsAlong) {
  // No opening balance is sent, because a party that has one is refused deletion with 409
  // accountInUseJournal.
  auto created = send("POST", "/accounts?type=1", {{"txt", "Short-lived"}, {"code", "V-778"}});
  ASSERT_EQ(created.status, 201) << created.res.body;
  const int64_t p = created.json()["item"]["id"];
  const int64_t f = file("kept.pdf");
  ASSERT_EQ(send("POST", path(p), {{"txt", "A"}, {"fileId", f}}).status, 201);
  ASSERT_EQ(send("DELETE", "/accounts/" + std::to_string(p)).status, 200);
  // The table is read directly, as the document route answers 404 once the party is deleted. IS
  // DISTINCT FROM TRUE also counts rows whose flag is NULL as live.
  EXPECT_EQ(mainDb
                ->query_row(ctx,
                            "SELECT COUNT(*) FROM \"accountDocument\" WHERE \"accountDocumentAccountId\" = ? "
                            "AND \"accountDocumentIsDeleted\" IS DISTINCT FROM TRUE",
                            {p})
                ->get_int64(0),
            0);
  EXPECT_TRUE(org::fileExists(ctx, filesDb.db(), f));
}

}  // namespace
