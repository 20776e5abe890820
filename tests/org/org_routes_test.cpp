// Organisation's rows through the real router: guards, status codes and
// replies, with a signed-in session on a main and a files database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "api/modules.hpp"
#include "auth/permission_epoch.hpp"
#include "core/dsn.hpp"
#include "core/env.hpp"
#include "db/schema.hpp"
#include "org/files_images.hpp"
#include "session/pool_profile.hpp"
#include "session/pools.hpp"
#include "session/session.hpp"
#include "support/http_call.hpp"
#include "support/temp_db.hpp"
#include "org/org_routes_fixture.hpp"

using namespace qorvan;
using nlohmann::json;
using testsupport::Reply;
using testsupport::OrgRoutes;
using testsupport::refusal;

namespace {

// The form builder and the Content-Type header both take the boundary from here. If the two
// differed, the server would find no part in the body.
const std::string kBoundary = "qorvan-part";
const std::string kFormType = "multipart/form-data; boundary=" + kBoundary;

// A form-data body with one part.
std::string form(const std::string& disposition, const std::string& type, const std::string& content) {
  // Each header line ends in its own CRLF, so the Content-Type line can be left out without
  // disturbing what follows.
  std::string b = "--" + kBoundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n";
  if (!type.empty()) b += "Content-Type: " + type + "\r\n";
  // The CRLF put before the content makes the empty line that ends the part's headers. The closing
  // delimiter is the boundary with two more dashes after it.
  return b + "\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}
std::string filePart(const std::string& filename, const std::string& type, const std::string& content) {
  // The filename parameter makes the part a file: the upload test sends a part named file without
  // it and is refused. The name goes in as given, unescaped, so a double quote in it would end the
  // parameter early.
  return form("name=\"file\"; filename=\"" + filename + "\"", type, content);
}

// ---- languages ----------------------------------------------------------

TEST_F(OrgRoutes, LanguageWritesNeedOpsSettings) {
  const std::string reader = signIn({});
  // The body is a good one: the same text gets a 200 below once the session holds ops.settings, so
  // the 403 can come from the missing permission alone.
  const std::string body = R"({"languages":[{"id":"fr"}]})";
  for (const char* method : {"PUT", "PATCH"}) {
    auto r = call(method, "/api/v1/i18n", reader, body);
    EXPECT_EQ(r.status, 403) << method;
    EXPECT_EQ(r.json(), refusal("forbiddenOperation")) << method;
  }
  auto imported = call("POST", "/api/v1/i18n/import", reader, filePart("b.json", "application/json", body), kFormType);
  EXPECT_EQ(imported.status, 403);
  EXPECT_EQ(imported.json(), refusal("forbiddenOperation"));
  // Nothing was written; every signed-in user reads.
  auto got = call("GET", "/api/v1/i18n", reader);
  EXPECT_EQ(got.status, 200);
  // Two languages are answered before anything was saved. An import or save let through by mistake
  // would have added fr and made it three.
  EXPECT_EQ(got.json()["languages"].size(), 2u);

  auto put = call("PUT", "/api/v1/i18n", signIn({"ops.settings"}), body);
  EXPECT_EQ(put.status, 200);
  // One language was sent and three come back: the two already there stay beside fr.
  EXPECT_EQ(put.json()["languages"].size(), 3u);
}

TEST_F(OrgRoutes, AFailedSaveAnswersADataErrorAndLeavesTheFormerState) {
  const std::string admin = signIn({"ops.settings"});
  // The reply to this save is the reference for the loop below, so it carries an override as well
  // as a language. A save that lost either would show.
  auto first = call("PUT", "/api/v1/i18n", admin, R"({"languages":[{"id":"fr"}],"overrides":{"fr":{"a.b":"c"}}})");
  ASSERT_EQ(first.status, 200);
  const std::string id33(33, 'q');
  for (const char* method : {"PUT", "PATCH"}) {
    auto r = call(method, "/api/v1/i18n", admin, R"({"languages":[{"id":")" + id33 + R"("}]})");
    // A language id longer than its column.
    EXPECT_EQ(r.status, 400) << method;
    EXPECT_EQ(r.json()["status"], "error") << method;
    // A save replaces rows, so one that failed halfway could leave the old rows gone. The read
    // must equal the first PUT's reply in full, which also gives PATCH the same starting state
    // that PUT had.
    EXPECT_EQ(call("GET", "/api/v1/i18n", admin).json(), first.json()) << method;
  }
}

// Saves replace every row: several at once each end as a whole save, one
// after the other, never as a clash of their keys.
TEST_F(OrgRoutes, SavesAtTheSameTimeTakeTurns) {
  const std::string admin = signIn({"ops.settings"});
  const std::string body = R"({"languages":[{"id":"fr","code":"fr"},{"id":"ar"},{"id":"en"}],)"
                           R"("overrides":{"fr":{"a.b":"c","d.e":"f"},"ar":{"a.b":"ج"}}})";
  ASSERT_EQ(call("PUT", "/api/v1/i18n", admin, body).status, 200);
  // Sized before the threads start: each writer fills its own element and the vector never
  // reallocates under them.
  std::vector<int> statuses(8);
  std::vector<std::thread> writers;
  for (size_t i = 0; i < statuses.size(); ++i) {
    // i is captured by value because the loop goes on changing it; the rest is taken by reference
    // and outlives the join. Even numbers PUT and odd ones PATCH, four of each, so the two methods
    // also have to take turns with each other.
    writers.emplace_back([&, i] { statuses[i] = call(i % 2 ? "PATCH" : "PUT", "/api/v1/i18n", admin, body).status; });
  }
  // The statuses may be read after the joins, not before. The checks stay on the test's own
  // thread.
  for (auto& t : writers) t.join();
  for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 200) << i;
  auto got = call("GET", "/api/v1/i18n", admin).json();
  // All writers send the same body, so the end state is known whichever came last. The extra
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(got["overrides"]["fr"], (json{{"a.b", "c"}, {"d.e", "f"}}));
}

TEST_F(OrgRoutes, ImportRefusesAnUnknownKeyThatPutAccepts) {
  const std::string admin = signIn({"ops.settings"});
  const std::string body = R"({"languages":[{"id":"fr"}],"extra":1})";
  auto imported = call("POST", "/api/v1/i18n/import", admin, filePart("b.json", "application/json", body), kFormType);
  EXPECT_EQ(imported.status, 400);
  EXPECT_EQ(imported.json(), refusal("invalid json bundle"));
  auto put = call("PUT", "/api/v1/i18n", admin, body);
  EXPECT_EQ(put.status, 200);
  // fr comes third here and de second after the import below, so a sent language is not simply put
  // after the two that were there.
  EXPECT_EQ(put.json()["languages"][2]["id"], "fr");

  // A bundle without the extra key imports; what follows its value is ignored.
  auto ok = call("POST", "/api/v1/i18n/import", admin,
                 filePart("b.json", "", R"({"languages":[{"id":"de"}]} trailing)"), kFormType);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json()["languages"][1]["id"], "de");
  // This body is sent as plain JSON and still has the extra key. The answer is the missing file,
  // not the bad bundle, so the part is looked for before its content is judged.
  auto missing = call("POST", "/api/v1/i18n/import", admin, body);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json(), refusal("missing file"));
  EXPECT_EQ(call("PUT", "/api/v1/i18n", admin, "[1,").json(), refusal("invalid request body"));
}

// ---- files --------------------------------------------------------------

TEST_F(OrgRoutes, UploadWithoutAFilePartIsADataErrorAlsoWithTheFilesDatabaseDown) {
  const json want = {{"status", "error"}, {"message", "dataError"}, {"technicalDetail", "multipart field file required"}};
  // The same answer for both sessions shows that the part is looked for before the files database
  // is opened; otherwise the second session would get a 503.
  for (const std::string& token : {signIn({}), signInFilesDown()}) {
    struct Case {
      std::string body, type;
    } cases[] = {
        {"plain text", "text/plain"},
        {form("name=\"file\"", "", "a field, not a file"), kFormType},
        {filePart("a.txt", "", "x"), "application/octet-stream"},
        {"--broken", kFormType},
    };
    // The cases miss the file in different ways: a body that is no form, a part without a
    // filename, a good form under another content type, and a form type over a body with no whole
    // part.
    for (const auto& c : cases) {
      auto r = call("POST", "/api/v1/files", token, c.body, c.type);
      EXPECT_EQ(r.status, 400) << c.body;
      EXPECT_EQ(r.json(), want) << c.body;
    }
  }
}

TEST_F(OrgRoutes, TheFilesDatabaseDownAnswers503) {
  const std::string token = signInFilesDown();
  const json down = refusal("filesDatabaseUnavailable");
  struct Case {
    std::string method, target, body, type;
  } cases[] = {
      {"POST", "/api/v1/files", filePart("a.txt", "text/plain", "x"), kFormType},
      {"GET", "/api/v1/files/1", "", ""},
      {"GET", "/api/v1/files/1/meta", "", ""},
      {"DELETE", "/api/v1/files/1", "", ""},
      {"POST", "/api/v1/images", "\x89PNG", "image/png"},
      {"GET", "/api/v1/images/1", "", ""},
  };
  // Each request is good apart from the database: the uploads have content and the ids are
  // numbers. The 503 therefore cannot stand in for a 400, and no 404 is possible without reading
  // the table.
  for (const auto& c : cases) {
    auto r = call(c.method, c.target, token, c.body, c.type);
    EXPECT_EQ(r.status, 503) << c.method << " " << c.target;
    EXPECT_EQ(r.json(), down) << c.method << " " << c.target;
  }
  // The id is checked first.
  EXPECT_EQ(call("GET", "/api/v1/files/abc", token).json(), refusal("invalid id"));
}

TEST_F(OrgRoutes, AnEmptyFileUploadsAndIsFoundOnlyByItsMeta) {
  const std::string token = signIn({});
  auto up = call("POST", "/api/v1/files", token, filePart("C:\\scans\\empty.txt", "text/plain", ""), kFormType);
  ASSERT_EQ(up.status, 201);
  // The client sent a whole Windows path, C:\scans\empty.txt; what follows the last backslash is
  // kept.
  EXPECT_EQ(up.json()["fileName"], "empty.txt");
  const std::string id = std::to_string(up.json()["id"].get<int64_t>());
  auto got = call("GET", "/api/v1/files/" + id, token);
  // A row without content counts as not found for a download, though the row exists: the meta
  // request and the first delete below both reach it.
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.json(), refusal("notFound"));
  auto meta = call("GET", "/api/v1/files/" + id + "/meta", token);
  EXPECT_EQ(meta.status, 200);
  EXPECT_EQ(meta.json(),
            (json{{"status", "ok"}, {"id", up.json()["id"]}, {"fileName", "empty.txt"}, {"fileMime", "text/plain"}}));
  EXPECT_EQ(call("DELETE", "/api/v1/files/" + id, token).status, 200);
  // The second delete finds nothing, so a repeated delete is told apart from the first by its 404.
  EXPECT_EQ(call("DELETE", "/api/v1/files/" + id, token).json(), refusal("notFound"));
  EXPECT_EQ(call("GET", "/api/v1/files/" + id + "/meta", token).status, 404);
}

TEST_F(OrgRoutes, DownloadsCarryTheContentAndTheAttachmentHeader) {
  const std::string token = signIn({});
  // The length is given because the text holds a zero byte. It stops at 26 of the 27 characters,
  // so the content ends in CRLF and "--qorvan-par", one letter short of a delimiter, and the form
  // reader must not cut it there.
  const std::string binary("%PDF-1.4\n\x00\x01\xFF\r\n--qorvan-part", 26);
  // No request has touched the files database yet, so its table has to be made before rows are
  // planted in it.
  org::ensureFileSchema(ctx, filesDb.db());
  // Rows as other writers may leave them: no name, no type.
  filesDb->exec(ctx, "INSERT INTO \"file\" (\"fileId\", \"fileData\") VALUES (17, ?)", {"plain words"});
  // This name consists of control characters, quotes and a backslash. Nothing of it reaches the
  // header, and the fallback is "download", whereas the row with no name at all gets "file-17"
  // from its id.
  filesDb->exec(
      ctx, "INSERT INTO \"file\" (\"fileId\", \"fileData\", \"fileName\", \"fileMime\") VALUES (18, 'x', ?, 'text/csv')",
      {"\x01\"\\\x1F\""});
  struct Case {
    std::string target, disposition, type, content;
  } cases[] = {
      {"/api/v1/files/17", "attachment; filename=file-17", "text/plain; charset=utf-8", "plain words"},
      {"/api/v1/files/18", "attachment; filename=download", "text/csv", "x"},
  };
  // Copied to a vector because the uploads add cases of their own, whose ids are known once the
  // server has answered.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  struct Upload {
    std::string name, disposition;
  } uploads[] = {
      {"report.pdf", "attachment; filename=report.pdf"},
      {"my report.pdf", "attachment; filename=\"my report.pdf\""},
      {"\xD8\xB9\xD9\x82\xD8\xAF (1).pdf", "attachment; filename*=utf-8''%D8%B9%D9%82%D8%AF%20%281%29.pdf"},
  };
  for (const auto& u : uploads) {
    auto up = call("POST", "/api/v1/files", token, filePart(u.name, "application/octet-stream", binary), kFormType);
    ASSERT_EQ(up.status, 201) << u.name;
    // The part was sent as application/octet-stream, so the stored type is not the sent one. Both
    // the .pdf name and the %PDF start point to the answer; the test does not tell which decides.
    EXPECT_EQ(up.json()["fileMime"], "application/pdf") << u.name;
    all.push_back(
        {"/api/v1/files/" + std::to_string(up.json()["id"].get<int64_t>()), u.disposition, "application/pdf", binary});
  }
  for (const auto& c : all) {
    auto r = call("GET", c.target, token);
    EXPECT_EQ(r.status, 200) << c.target;
    // The name takes three forms: bare when it is a plain token, quoted when it has a space, and
    // percent-encoded UTF-8 when it goes beyond ASCII, where a space becomes %20 and "(" becomes
    // %28.
    EXPECT_EQ(r.header("Content-Disposition"), c.disposition) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.res.body, c.content) << c.target;
  }
}

// ---- images -------------------------------------------------------------

TEST_F(OrgRoutes, ImageUploads) {
  const std::string token = signIn({});
  // Ten bytes, counted out because the last two are zeros and would otherwise be dropped.
  const std::string png("\x89PNG\r\n\x1A\n\x00\x00", 10);
  auto up = call("POST", "/api/v1/images", token, png, "image/PNG ");
  ASSERT_EQ(up.status, 201);
  const std::string target = "/api/v1/images/" + std::to_string(up.json()["id"].get<int64_t>());
  auto got = call("GET", target, token);
  EXPECT_EQ(got.status, 200);
  // Sent as "image/PNG " with capitals and a trailing space; it is stored trimmed and in lower
  // case.
  EXPECT_EQ(got.header("Content-Type"), "image/png");
  EXPECT_EQ(got.res.body, png);

  // The same bytes are refused under this type: the declared type decides, not the PNG signature
  // at their start.
  auto octets = call("POST", "/api/v1/images", token, png, "application/octet-stream");
  EXPECT_EQ(octets.status, 400);
  EXPECT_EQ(octets.json(), (json{{"status", "error"},
                                 {"message", "dataError"},
                                 {"technicalDetail", "multipart field file or image/* body required"}}));
  // An image can be empty in two ways, as a raw body or as a file part without content, and both
  // get the same answer.
  for (const auto& [body, type] :
       {std::pair<std::string, std::string>{"", "image/png"}, {filePart("x.png", "image/png", ""), kFormType}}) {
    auto empty = call("POST", "/api/v1/images", token, body, type);
    EXPECT_EQ(empty.status, 400) << type;
    EXPECT_EQ(empty.json(), refusal("empty image body")) << type;
  }
  // Also before the files database is opened.
  EXPECT_EQ(call("POST", "/api/v1/images", signInFilesDown(), "", "image/png").json(), refusal("empty image body"));

  EXPECT_EQ(call("DELETE", target, token).status, 200);
  EXPECT_EQ(call("GET", target, token).json(), refusal("notFound"));
}

// ---- work shifts and taxes ----------------------------------------------

TEST_F(OrgRoutes, WorkShiftSuggestionOnAFreshDatabaseMakesTheTable) {
  const std::string token = signIn({});
  // Has to come before the first request, since the suggestion itself makes the table although it
  // is a GET.
  EXPECT_FALSE(db::tableExists(ctx, mainDb.db(), "workShift"));
  auto r = call("GET", "/api/v1/work-shifts/suggest-code", token);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), (json{{"status", "ok"}, {"code", "WS-001"}}));
  EXPECT_TRUE(db::tableExists(ctx, mainDb.db(), "workShift"));
}

TEST_F(OrgRoutes, WorkShiftWrites) {
  const std::string token = signIn({});
  // The default times are valid, so a case that leaves them out can fail on its name or code
  // alone.
  auto shift = [](const std::string& txt, const std::string& code, const char* start = "8:00",
                  const char* end = "16:00") {
    return json{{"txt", txt}, {"code", code}, {"startTime", start}, {"endTime", end}}.dump();
  };
  auto created = call("POST", "/api/v1/work-shifts", token, shift("Morning", "WS-001"));
  ASSERT_EQ(created.status, 201);
  // The time comes back as it was sent, "8:00" and not "08:00".
  EXPECT_EQ(created.json()["item"]["startTime"], "8:00");
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {shift("Evening", "ws-001"), 409, "codeExists"},
      {shift("morning", ""), 409, "nameExists"},
      {shift("Night", "", "16:00", "08:00"), 400, "invalidShiftTimes"},
      {shift("", ""), 400, "nameRequired"},
      // The branch owner's ensure makes the table; no branch 99 in it.
      {json{{"txt", "Branch shift"}, {"branchId", 99}, {"startTime", "8:00"}, {"endTime", "9:00"}}.dump(), 400,
       "invalidBranch"},
      {R"({"txt": 5})", 400, "invalid request body"},
  };
  // The first two cases clash with the Morning shift through letter case alone: ws-001 against
  // WS-001, morning against Morning. The Night case runs from 16:00 to 08:00 and is refused, so a
  // shift may not pass midnight.
  for (const auto& c : cases) {
    auto r = call("POST", "/api/v1/work-shifts", token, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json(), refusal(c.message)) << c.body;
  }
  EXPECT_TRUE(db::tableExists(ctx, mainDb.db(), "branch"));
  auto list = call("GET", "/api/v1/work-shifts?sortBy=StartTime", token);
  EXPECT_EQ(list.json()["sortBy"], "startTime");
  // Morning is the one row: none of the six refused writes left anything behind.
  EXPECT_EQ(list.json()["totalCount"], 1);
}

TEST_F(OrgRoutes, TaxesOfADeletedTaxAreReadButNotWritten) {
  const std::string token = signIn({});
  auto created = call("POST", "/api/v1/taxes", token, R"({"txt":"VAT 15","type":" VAT ","percent":15})");
  ASSERT_EQ(created.status, 201);
  // Sent as " VAT " and answered trimmed and in lower case.
  EXPECT_EQ(created.json()["item"]["type"], "vat");
  const std::string target = "/api/v1/taxes/" + std::to_string(created.json()["item"]["id"].get<int64_t>());
  EXPECT_EQ(call("DELETE", target, token).json(), (json{{"status", "ok"}}));

  auto got = call("GET", target, token);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.json()["item"]["txt"], "VAT 15");
  // The PUT carries a usable body, so its 404 comes from the deleted row and not from a bad
  // request.
  for (const char* method : {"PUT", "DELETE"}) {
    auto r = call(method, target, token, R"({"txt":"VAT 15"})");
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.json(), refusal("notFound")) << method;
  }
  EXPECT_EQ(call("GET", "/api/v1/taxes/0", token).json(), refusal("invalid id"));
  // The deleted "VAT 15" would match this search; the list leaves it out although a read by id
  // still gives it.
  EXPECT_EQ(call("GET", "/api/v1/taxes?search=vat", token).json()["totalCount"], 0);

  // The card table's owner makes the seed chart first; an id it lacks is
  // refused.
  auto card = call("POST", "/api/v1/taxes", token, R"({"txt":"Sales","accountCardId":115})");
  EXPECT_EQ(card.status, 400);
  EXPECT_EQ(card.json(), refusal("invalidAccountCard"));
  EXPECT_TRUE(db::tableExists(ctx, mainDb.db(), "accountCard"));
  auto clash = call("POST", "/api/v1/taxes", token, R"({"txt":"vat 15"})");
  EXPECT_EQ(clash.status, 201);  // the deleted tax's name is free
  // Now "vat 15" is a live tax, and a name that differs from it in case alone is taken.
  EXPECT_EQ(call("POST", "/api/v1/taxes", token, R"({"txt":"Vat 15"})").json(), refusal("nameExists"));
}

}  // namespace
