// Attachments of purchase invoices, purchase returns, sales invoices,
// receipt vouchers and rooms through the real router: one table of cases
// over the five parents for what they share, a table of each parent's
// status rule, and the room's own order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "documents/server/attachments.hpp"
#include "handler/app.hpp"
#include "org/files_images.hpp"
#include "org/org_routes_fixture.hpp"

namespace {

using namespace qorvan;
using nlohmann::json;

// Runs the attachment endpoints of five parent kinds through the router with one parameterized
// fixture. A row of the parent table supplies a route, a path parameter name and a kind
// description, and the fixture builds its SQL, its paths and its expected reply keys from them. A
// test writes parent rows straight into the main database, then creates, lists, updates and
// deletes attachments over HTTP and compares status and message. The suites on status and on
// branch derive from the same fixture and take the table without its last row, so the room has to
// stay last.
struct Parent {
  const char* route;  // below /api/v1
  const char* param;  // the path's parent parameter
  // A function pointer, so the table holds an address and the kind is fetched when a test calls
  // it. Filling the table during static initialization therefore runs no code of another unit.
  const stock::StockAttachmentDocKind& (*kind)();
};

// The room, without a status, last.
const Parent kParents[] = {
    {"purchase-invoices", "invoiceId", documents::purchaseInvoiceDocumentKind},
    {"purchase-returns", "returnId", documents::purchaseReturnDocumentKind},
    {"sales-invoices", "invoiceId", documents::salesInvoiceDocumentKind},
    {"receipt-vouchers", "voucherId", documents::receiptVoucherDocumentKind},
    {"rooms", "roomId", documents::roomDocumentKind},
};

// GoogleTest takes letters, digits and underscores in a parameter's name, so the hyphens are
// dropped: "purchase-invoices" becomes "purchaseinvoices". The results must stay distinct, because
// two equal names in one suite are refused.
std::string parentName(const ::testing::TestParamInfo<Parent>& info) {
  std::string n = info.param.route;
  n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
  return n;
}

class Attachments : public testsupport::OrgRoutes, public ::testing::WithParamInterface<Parent> {
 protected:
  // The base runs first, since the databases, the context and the application used here come from
  // it. The token is kept in a member so that a test can replace it with a narrower session.
  void SetUp() override {
    OrgRoutes::SetUp();
    tok = signIn({"*"});
    // The room table comes through the application's plugged ensure.
    stock::prepareStockAttachmentDocumentSchema(handler::withApp(ctx, app), mainDb.db(), kind());
  }
  const stock::StockAttachmentDocKind& kind() const { return GetParam().kind(); }
  // A kind that brings its own parentExists is taken for the room. The parent() helper then writes
  // to the room table by name, so a second kind with such a hook would need its own insert there.
  bool statusless() const { return static_cast<bool>(kind().parentExists); }
  std::string parentTable() const { return kind().parentTable; }

  // A live parent (a room has no status; nullptr is a NULL status).
  int64_t parent(const char* status = "Draft", bool deleted = false) {
    // Table and column names cannot be bound as parameters, so they are spliced into the statement
    // from the kind, while status and deleted flag are bound. The key column is expected to be the
    // table's name followed by "Id".
    const std::string t = parentTable();
    if (statusless()) {
      return inserted(mainDb,
                      "INSERT INTO \"room\" (\"roomNumber\", \"roomIsDeleted\") VALUES ('101', ?) RETURNING \"roomId\"",
                      {deleted});
    }
    return inserted(mainDb,
                    "INSERT INTO \"" + t + "\" (\"" + kind().parentStatusCol + "\", \"" + kind().parentDeletedCol +
                        "\") VALUES (?, ?) RETURNING \"" + t + "Id\"",
                    {status ? db::Value(std::string(status)) : db::Value(), deleted});
  }
  // Writes the status past the application, so a test can store spellings that the parent's own
  // endpoints might not produce. It needs a status column and so does not fit the room.
  void setStatus(int64_t p, const std::string& status) {
    mainDb.db()->exec(ctx,
                      "UPDATE \"" + parentTable() + "\" SET \"" + kind().parentStatusCol + "\" = ? WHERE \"" +
                          parentTable() + "Id\" = ?",
                      {status, p});
  }
  // Sets the deleted flag and leaves the row and its attachments in place. Any 404 that follows
  // comes from the flag, not from a missing row.
  void deleteParent(int64_t p) {
    mainDb.db()->exec(ctx,
                      "UPDATE \"" + parentTable() + "\" SET \"" + kind().parentDeletedCol + "\" = TRUE WHERE \"" +
                          parentTable() + "Id\" = ?",
                      {p});
  }
  // Files live in their own database, so the id returned here belongs to a different sequence from
  // the parents and attachments. The schema is ensured before the insert, so a test can call this
  // first.
  int64_t file(const std::string& name) {
    org::ensureFileSchema(ctx, filesDb.db());
    return inserted(filesDb, "INSERT INTO \"file\" (\"fileData\", \"fileName\") VALUES ('x', ?) RETURNING \"fileId\"",
                    {name});
  }
  // The type defaults to 0, which attachments accept; WriteRules passes 1 to get a category that
  // exists and is still refused.
  int64_t category(const std::string& name, int type = 0) {
    return inserted(mainDb,
                    "INSERT INTO \"docCategory\" (\"docCategoryTxt\", \"docCategoryType\") VALUES (?, ?) RETURNING "
                    "\"docCategoryId\"",
                    {name, type});
  }
  // Counts the rows of the whole table, over all parents and with deleted ones included. A refused
  // write that left even a hidden row behind would show up.
  int64_t stored() {
    return mainDb.db()->query_row(ctx, "SELECT COUNT(*) FROM \"" + kind().table + "\"")->get_int64(0);
  }
  std::string path(int64_t p) const {
    return std::string("/api/v1/") + GetParam().route + "/" + std::to_string(p) + "/documents";
  }
  // For rooms, parent 7 and attachment 3 give /api/v1/rooms/7/documents/3.
  std::string path(int64_t p, int64_t id) const { return path(p) + "/" + std::to_string(id); }
  // A null body is sent as an empty string, not as the JSON text null, and an empty token stands
  // for the fixture's own. Malformed JSON cannot pass through here, so WriteRules uses call() for
  // its raw bodies.
  testsupport::Reply send(const std::string& method, const std::string& target, const json& body = nullptr,
                          const std::string& token = "") {
    return call(method, target, token.empty() ? tok : token, body.is_null() ? std::string() : body.dump());
  }
  // Joins status and message, as in "404 notFound", so that one comparison checks both. A reply
  // without a message gives the status and a trailing space, which matches none of the expected
  // texts.
  static std::string refusal(const testsupport::Reply& r) {
    return std::to_string(r.status) + " " + r.json().value("message", "");
  }
  // Uses EXPECT because ASSERT returns from the function without a value and so works only in void
  // functions. A failed creation is reported with its body, and the caller goes on.
  int64_t made(int64_t p, const json& body) {
    auto r = send("POST", path(p), body);
    EXPECT_EQ(r.status, 201) << r.res.body;
    return r.json()["item"].value("id", int64_t{0});
  }
  std::string tok;
};

// Goes from an empty list through three attachments to one deleted attachment and at last a
// deleted parent. The order matters: the parent is deleted last because its attachments cannot be
// listed afterwards, and b has to survive until then.
TEST_P(Attachments, ListsAndParents) {
  const int64_t p = parent();
  auto empty = send("GET", path(p));
  ASSERT_EQ(empty.status, 200) << empty.res.body;
  EXPECT_EQ(empty.json()["items"], json::array());

  // Ascending id, whatever the titles and dates say.
  const int64_t a = made(p, {{"txt", "Zeta"}, {"issueDate", "2027-01-01"}});
  const int64_t b = made(p, {{"txt", "Alpha"}, {"issueDate", "2020-01-01"}});
  const int64_t c = made(p, {{"txt", "Mid"}});
  auto list = send("GET", path(p));
  ASSERT_EQ(list.status, 200) << list.res.body;
  // Held in a local because the reference named first points into it further down.
  const json listed = list.json();
  std::vector<int64_t> ids;
  for (const auto& row : listed["items"]) ids.push_back(row["id"]);
  // The three titles are chosen against the ids: by title the order would be b, c, a, and by date
  // b would come before a. Only sorting by id gives a, b, c.
  EXPECT_EQ(ids, (std::vector<int64_t>{a, b, c}));
  const json& first = listed["items"][0];
  EXPECT_EQ(first[kind().replyKey], p);
  // The reply's own key order.
  const auto ordered = nlohmann::ordered_json::parse(list.res.body);
  // Plain json keeps its keys sorted, which would hide the order of the body. The text is
  // therefore parsed again as ordered_json, which keeps keys as they were written.
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered["items"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", kind().replyKey, "txt", "categoryId", "categoryTxt", "sourceId",
                                            "sourceTxt", "fileId", "fileName", "issueDate", "hasExpiry", "expiryDate",
                                            "notes"}));

  // Another parent's attachment is not found; a second delete neither.
  const int64_t other = parent();
  // Both ids are real and live at this point, so the 404 can come only from the pair: an
  // attachment is looked up together with the parent in its path.
  EXPECT_EQ(refusal(send("PUT", path(other, a), {{"txt", "X"}})), "404 notFound");
  EXPECT_EQ(refusal(send("DELETE", path(other, a))), "404 notFound");
  EXPECT_EQ(send("DELETE", path(p, a)).status, 200);
  EXPECT_EQ(refusal(send("DELETE", path(p, a))), "404 notFound");
  EXPECT_EQ(refusal(send("PUT", path(p, a), {{"txt", "X"}})), "404 notFound");
  // Attachment a is gone and b and c are left, so neither the refused calls on the other parent
  // nor the repeated delete touched them.
  EXPECT_EQ(send("GET", path(p)).json()["items"].size(), 2u);

  // A parent that never existed, to all four.
  const std::string want = std::string("400 invalid ") + GetParam().param;
  // The body is null for the methods sent without one. The expected text is kept for each case
  // because a malformed id and an unknown id are answered differently.
  struct Case {
    const char* method;
    std::string target;
    json body;
    std::string want;
  };
  // 99999 is a well-formed id without a row and gives 404, while "x" and 0 are no ids at all and
  // give 400 with the parameter's name. In the last case both ids are malformed and the parent's
  // is the one reported, so it is read first.
  for (const auto& k : {
           Case{"GET", path(99999), nullptr, "404 notFound"},
           Case{"POST", path(99999), {{"txt", "A"}}, "404 notFound"},
           Case{"PUT", path(99999, b), {{"txt", "A"}}, "404 notFound"},
           Case{"DELETE", path(99999, b), nullptr, "404 notFound"},
           Case{"GET", std::string("/api/v1/") + GetParam().route + "/x/documents", nullptr, want},
           Case{"POST", std::string("/api/v1/") + GetParam().route + "/0/documents", {{"txt", "A"}}, want},
           Case{"DELETE", path(p) + "/x", nullptr, "400 invalid id"},
           Case{"PUT", std::string("/api/v1/") + GetParam().route + "/x/documents/y", {{"txt", "A"}}, want},
       }) {
    EXPECT_EQ(refusal(send(k.method, k.target, k.body)), k.want) << k.method << " " << k.target;
  }

  // A deleted parent: its attachments are out of reach, but a room's can
  // still be deleted.
  deleteParent(p);
  // Attachments b and c are still live, so these refusals come from the parent alone.
  EXPECT_EQ(refusal(send("GET", path(p))), "404 notFound");
  EXPECT_EQ(refusal(send("POST", path(p), {{"txt", "A"}})), "404 notFound");
  EXPECT_EQ(refusal(send("PUT", path(p, b), {{"txt", "A"}})), "404 notFound");
  if (statusless()) {
    EXPECT_EQ(send("DELETE", path(p, b)).status, 200);
  } else {
    EXPECT_EQ(refusal(send("DELETE", path(p, b))), "404 notFound");
  }
}

// First come bodies that must be refused without leaving a row, then four that are accepted and
// show how values are cut and stored. The row count is checked after each half, so a refusal that
// had stored something would be noticed.
TEST_P(Attachments, WriteRules) {
  const int64_t p = parent();
  // The letter takes two bytes in UTF-8, so the text is 600 bytes long. A cut at an even byte
  // falls between two letters, and one leading ASCII character makes the same cut split a letter.
  std::string arabic;
  for (int i = 0; i < 300; ++i) arabic += "ب";
  // The row exists, so its refusal below is about the category's type and not about a missing
  // category.
  const int64_t typeOne = category("Internal", 1);
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // Bodies are raw text because the first one is not valid JSON. Past the title cases, each body
  // has a good title and one bad value, so the message can be traced to a single rule.
  for (const auto& c :
       {Case{"not JSON", "{\"txt\":", "400 invalid request body"},
        Case{"title of the wrong type", R"({"txt": 5})", "400 invalid request body"},
        Case{"blank title", R"({"txt": "   "})", "400 nameRequired"},
        Case{"file 0", R"({"txt": "A", "fileId": 0})", "400 invalidFile"},
        Case{"missing file", R"({"txt": "A", "fileId": 4242})", "400 invalidFile"},
        Case{"category 0", R"({"txt": "A", "categoryId": 0})", "400 invalidCategory"},
        Case{"category of type 1", R"({"txt": "A", "categoryId": )" + std::to_string(typeOne) + "}",
             "400 invalidCategory"},
        Case{"source 0", R"({"txt": "A", "sourceId": 0})", "400 invalidSource"},
        Case{"thirteenth month", R"({"txt": "A", "issueDate": "2026-13-01"})", "400 invalidDate"},
        Case{"bad expiry", R"({"txt": "A", "hasExpiry": true, "expiryDate": "soon"})", "400 invalidDate"}}) {
    EXPECT_EQ(refusal(call("POST", path(p), tok, c.body)), c.want) << c.name;
  }
  // The file id is refused before any database is looked at: a parent that
  // does not exist is not the answer.
  EXPECT_EQ(refusal(send("POST", path(99999), {{"txt", "A"}, {"fileId", 0}})), "400 invalidFile");
  EXPECT_EQ(stored(), 0);

  // Titles and notes keep their first 222 bytes, on a letter's boundary.
  auto ascii = send("POST", path(p), {{"txt", std::string(300, 't')}, {"notes", arabic}});
  ASSERT_EQ(ascii.status, 201) << ascii.res.body;
  EXPECT_EQ(ascii.json()["item"]["txt"], std::string(222, 't'));
  EXPECT_EQ(ascii.json()["item"]["notes"], arabic.substr(0, 222));  // 111 letters
  // The leading x takes one byte and leaves 221 of the 222, which is 110 whole letters and half of
  // another. The half is dropped, so 1 + 220 = 221 bytes are stored instead of broken UTF-8.
  auto odd = send("POST", path(p), {{"txt", "x" + arabic}});
  ASSERT_EQ(odd.status, 201) << odd.res.body;
  EXPECT_EQ(odd.json()["item"]["txt"], "x" + arabic.substr(0, 220));  // the split letter goes

  // With hasExpiry false the expiry date that was sent is dropped and comes back empty, so a
  // client cannot leave a hidden date behind the flag.
  auto dates = send("POST", path(p),
                    {{"txt", "Dates"}, {"issueDate", "2026-03-04"}, {"hasExpiry", false}, {"expiryDate", "2027-01-01"}});
  ASSERT_EQ(dates.status, 201) << dates.res.body;
  EXPECT_EQ(dates.json()["item"]["issueDate"], "2026-03-04");
  EXPECT_EQ(dates.json()["item"]["hasExpiry"], false);
  EXPECT_EQ(dates.json()["item"]["expiryDate"], "");
  // A date with a time comes back just as it was sent. An expiry flag without a date is accepted,
  // so readers of hasExpiry cannot count on a date being there.
  auto timed = send("POST", path(p),
                    {{"txt", "Timed"}, {"issueDate", "2026-03-04T10:30:00Z"}, {"hasExpiry", true}, {"expiryDate", ""}});
  ASSERT_EQ(timed.status, 201) << timed.res.body;
  EXPECT_EQ(timed.json()["item"]["issueDate"], "2026-03-04T10:30:00Z");
  EXPECT_EQ(timed.json()["item"]["hasExpiry"], true);
  EXPECT_EQ(timed.json()["item"]["expiryDate"], "");
  // The four accepted bodies, ascii, odd, dates and timed, and nothing from the refused ones.
  EXPECT_EQ(stored(), 4);
}

// Follows one attachment with a file and a category through an update, a session without the files
// database and the deletion of its file. It stays the first item of the list throughout, because
// its id is the lowest of this parent.
TEST_P(Attachments, FilesAndCategoriesAcrossUpdates) {
  const int64_t p = parent();
  const int64_t f = file("scan.pdf");
  const int64_t cat = category("Customs");
  auto first = send("POST", path(p), {{"txt", "Scan"}, {"fileId", f}, {"categoryId", cat}});
  ASSERT_EQ(first.status, 201) << first.res.body;
  EXPECT_EQ(first.json()["item"]["fileName"], "scan.pdf");
  EXPECT_EQ(first.json()["item"]["categoryTxt"], "Customs");
  const int64_t id = first.json()["item"]["id"];

  // Left out, the file stays and the category goes.
  auto updated = send("PUT", path(p, id), {{"txt", "Scan 2"}});
  ASSERT_EQ(updated.status, 200) << updated.res.body;
  // An update treats the two links differently: a missing fileId means keep, a missing categoryId
  // means clear. A client that wants to keep the category has to send it again.
  EXPECT_EQ(updated.json()["item"]["fileId"], f);
  EXPECT_EQ(updated.json()["item"]["fileName"], "scan.pdf");
  EXPECT_EQ(updated.json()["item"]["categoryId"], nullptr);
  EXPECT_EQ(updated.json()["item"]["categoryTxt"], "");

  // The files database down: the list answers without names, a write that
  // names or keeps a file does not, one without a file does.
  const std::string down = signInFilesDown({"*"});
  // The last argument replaces the fixture's token for this call. The files database is
  // unreachable for that session only; the test goes on using filesDb directly further down.
  auto list = send("GET", path(p), nullptr, down);
  ASSERT_EQ(list.status, 200) << list.res.body;
  EXPECT_EQ(list.json()["items"][0]["fileName"], "");
  EXPECT_EQ(list.json()["items"][0]["fileId"], f);
  EXPECT_EQ(refusal(send("POST", path(p), {{"txt", "B"}, {"fileId", f}}, down)), "503 filesDatabaseUnavailable");
  // The body names no file, but the attachment keeps the one it has. The kept file has to be
  // looked up again, so the update fails as the one naming a file does.
  EXPECT_EQ(refusal(send("PUT", path(p, id), {{"txt", "B"}}, down)), "503 filesDatabaseUnavailable");
  auto plain = send("POST", path(p), {{"txt", "No file"}}, down);
  ASSERT_EQ(plain.status, 201) << plain.res.body;
  // This attachment has no file to keep, so the update needs nothing from the files database and
  // goes through.
  EXPECT_EQ(send("PUT", path(p, plain.json()["item"]["id"].get<int64_t>()), {{"txt", "Still none"}}, down).status, 200);

  // A file deleted since: listed by id without a name; an update that keeps
  // it is refused although the client did not touch it.
  filesDb.db()->exec(ctx, "UPDATE \"file\" SET \"fileIsDeleted\" = TRUE WHERE \"fileId\" = ?", {f});
  auto after = send("GET", path(p));
  ASSERT_EQ(after.status, 200) << after.res.body;
  EXPECT_EQ(after.json()["items"][0]["fileId"], f);
  EXPECT_EQ(after.json()["items"][0]["fileName"], "");
  // Sent with the fixture's own token, so the files database answers and the reply is 400 about
  // the file, not 503. Such an attachment can be updated again once the client names another file
  // or none is kept.
  EXPECT_EQ(refusal(send("PUT", path(p, id), {{"txt", "Scan 3"}})), "400 invalidFile");
}

// Test names come out like Parents/Attachments.WriteRules/rooms, the last part from parentName.
INSTANTIATE_TEST_SUITE_P(Parents, Attachments, ::testing::ValuesIn(kParents), parentName);

// What each parent's status lets through: an attachment made while the
// parent was a draft, then the parent set to the status.
class AttachmentStatusRules : public Attachments {};

// The suite has its own name, so the tests written for Attachments are not run again under it.
// Each case checks three writes and a list, and the checks on the writes are not fatal, so one
// wrong answer does not hide the rest of the row.
TEST_P(AttachmentStatusRules, TheParentStatusDecides) {
  struct Case {
    const char* status;  // nullptr: NULL
    // The HTTP status expected from POST, PUT and DELETE, in that order.
    int create, update, remove;
  };
  const std::string route = GetParam().route;
  std::vector<Case> cases;
  const int L = 400;  // "documentLocked"
  // The comparison is exact: "posted" in lower case and " Draft" with a leading space count as
  // unknown and lock the document. For sales invoices Held leaves all three writes open, unlike
  // for the other parents.
  if (route == "sales-invoices") {
    cases = {{nullptr, 201, 200, 200}, {"Held", 201, 200, 200}, {"Posted", 201, 200, 200},
             {"Cancelled", L, L, L},   {"posted", L, L, L},     {" Draft", L, L, L}};
  } else if (route == "receipt-vouchers") {
    // A posted voucher still takes new attachments, but those it has can no longer be changed or
    // removed. It is the one row here where the three answers differ.
    cases = {{nullptr, 201, 200, 200}, {"Posted", 201, L, L}, {"Held", L, L, L}, {"Cancelled", L, L, L}};
  } else {
    // Purchase invoices and purchase returns share these rules. NULL lets all writes through, so a
    // row stored without a status is not locked.
    cases = {{nullptr, 201, 200, 200},
             {"Posted", 201, 200, 200},
             {"Cancelled", L, L, L},
             {"posted", L, L, L},
             {"Held", L, L, L}};
  }
  for (const auto& c : cases) {
    const std::string name = c.status ? c.status : "NULL";
    // The parent starts as a draft because a locking status would already refuse the two
    // attachments below. Two are needed: one is updated and listed, the other is deleted.
    const int64_t p = parent("Draft");
    const int64_t kept = made(p, {{"txt", "Kept"}});
    const int64_t gone = made(p, {{"txt", "Gone"}});
    if (c.status) {
      setStatus(p, c.status);
    } else {
      // setStatus binds a string and so cannot store NULL.
      mainDb.db()->exec(ctx,
                        "UPDATE \"" + parentTable() + "\" SET \"" + kind().parentStatusCol + "\" = NULL WHERE \"" +
                            parentTable() + "Id\" = ?",
                        {p});
    }
    auto created = send("POST", path(p), {{"txt", "New"}});
    EXPECT_EQ(created.status, c.create) << name << " create " << created.res.body;
    auto changed = send("PUT", path(p, kept), {{"txt", "Changed"}});
    EXPECT_EQ(changed.status, c.update) << name << " update " << changed.res.body;
    auto removed = send("DELETE", path(p, gone));
    EXPECT_EQ(removed.status, c.remove) << name << " delete " << removed.res.body;
    // Pointers keep the replies from being copied into the list. The message is checked too, so
    // that a 400 for another reason, such as a bad body, does not pass as a lock.
    for (const auto* r : {&created, &changed, &removed}) {
      if (r->status == 400) {
        EXPECT_EQ(r->json().value("message", ""), "documentLocked") << name;
      }
    }
    // The status rule comes before the category check.
    if (c.update == L) {
      // Category 0 alone is answered with invalidCategory, as WriteRules shows. Getting
      // documentLocked for it proves which check runs first.
      EXPECT_EQ(refusal(send("PUT", path(p, kept), {{"txt", "X"}, {"categoryId", 0}})), "400 documentLocked") << name;
    }
    // Listing never depends on the status.
    auto list = send("GET", path(p));
    ASSERT_EQ(list.status, 200) << name;
    // The kept attachment has the lowest id of its parent and so comes first. Where the update was
    // refused it must still carry its old title.
    EXPECT_EQ(list.json()["items"][0]["txt"], c.update == 200 ? "Changed" : "Kept") << name;
  }
}

// The four parents with a status.
INSTANTIATE_TEST_SUITE_P(Parents, AttachmentStatusRules,
                         ::testing::ValuesIn(std::begin(kParents), std::end(kParents) - 1), parentName);

// A session bound to branch 1: the branch of a row is that of the parent
// in its path, never of a document whose id the attachment has.
class AttachmentBranchScope : public Attachments {};

TEST_P(AttachmentBranchScope, TheParentInThePathDecides) {
  // Replaces the token made by SetUp, so every request below goes out with the narrower session.
  tok = signIn({});
  const std::string t = parentTable();
  // The helper parent() does not set a branch, so these rows are written here with the branch
  // column filled.
  const auto inBranch = [&](int64_t branch) {
    return inserted(mainDb,
                    "INSERT INTO \"" + t + "\" (\"" + kind().parentStatusCol + "\", \"" + t +
                        "BranchId\") VALUES ('Draft', ?) RETURNING \"" + t + "Id\"",
                    {branch});
  };
  // The other branch's parent must be inserted first. It then gets the lower id, the same one the
  // first attachment gets from its own table, and that overlap is what the test needs.
  const int64_t theirs = inBranch(2);
  const int64_t mine = inBranch(1);
  const int64_t id = made(mine, {{"txt", "Mine"}});
  ASSERT_EQ(id, theirs);  // the attachment's id is the other branch's parent's

  // If the branch were looked up by the last id in the path, this would find the other branch's
  // parent and be refused.
  auto changed = send("PUT", path(mine, id), {{"txt", "Mine 2"}});
  EXPECT_EQ(changed.status, 200) << changed.res.body;
  EXPECT_EQ(send("GET", path(mine)).status, 200);
  EXPECT_EQ(refusal(send("GET", path(theirs))), "403 branchScopeMismatch");
  EXPECT_EQ(refusal(send("POST", path(theirs), {{"txt", "X"}})), "403 branchScopeMismatch");
  // The attachment does not belong to this parent, which would give 404 in an open session. The
  // 403 shows that the branch is checked before the attachment is looked for.
  EXPECT_EQ(refusal(send("DELETE", path(theirs, id))), "403 branchScopeMismatch");
  EXPECT_EQ(send("DELETE", path(mine, id)).status, 200);
}

// A derived suite needs its own instantiation. The range stops one short of the end and so leaves
// out the room, since the rows here are inserted with a status.
INSTANTIATE_TEST_SUITE_P(Parents, AttachmentBranchScope,
                         ::testing::ValuesIn(std::begin(kParents), std::end(kParents) - 1), parentName);

}  // namespace
