/*
 * Checks how an exception becomes the JSON body and status a client receives. An error's text, or
 * the declaration it carries, is reduced to a short message such as nameExists, recordLocked or
 * dataError, and the text goes under technicalDetail when it says more than the message. The text
 * table runs ErrorJSON and Sanitize side by side so the two cannot drift apart, and the last test
 * takes errors built from declarations through StatusOf and ReplyOf. Several tests compare bodies
 * as dumped strings, so key names, key order and absent keys count too.
 */
#include "core/apierr.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "core/code.hpp"
#include "core/codes.hpp"
#include "core/error.hpp"

namespace apierr = qorvan::core::apierr;
using qorvan::core::Error;
using nlohmann::json;

namespace qorvan::codes::test {
// The codes these cases name, declared as the subsystems declare theirs.
QORVAN_CODE(kNameExists, "nameExists", 409);
QORVAN_CODE(kInvalidBranch, "invalidBranch", 400);
QORVAN_CODE(kCodeExists, "codeExists", 400);
QORVAN_CODE(kRefundWindowClosed, "refundWindowClosed", 409);
// A second declaration of one name at another status. Passing this constant gives 400, while a
// lookup by name finds the 409 declaration; DeclaredCodes checks both.
QORVAN_CODE_AT(kRefundWindowClosedAt400, "refundWindowClosed", 400);
}  // namespace qorvan::codes::test

namespace {

// "<context>: nameExists" padded to exactly n bytes.
std::string padded(size_t n) {
  // The tail takes 12 bytes, so padded(160) is 148 x's and the tail. n must be at least 12: a
  // smaller one would wrap the unsigned subtraction and make the string constructor throw.
  std::string tail = ": nameExists";
  return std::string(n - tail.size(), 'x') + tail;
}

}  // namespace

// The rows show which part of a text wins. A colon-separated part that is a declared name can give
// the message, but ctx: nameExists: dataError gives dataError even though nameExists stands before
// it. Lock and timeout phrases are recognised inside longer text, and a lock phrase beats a
// declared name, so Deadlock found: nameExists gives recordLocked. The detail is the text with
// outer blanks cut, and it is absent when that equals the message or is empty.
TEST(ErrorReply, Table) {
  struct Case {
    std::string text;
    std::string message;
    std::optional<std::string> detail;  // nullopt: no technicalDetail key
  } cases[] = {
      {"nameExists", "nameExists", std::nullopt},
      {"  nameExists \n", "nameExists", std::nullopt},
      {"ctx: nameExists", "nameExists", "ctx: nameExists"},
      {"nameExists: a phrase with spaces", "nameExists", "nameExists: a phrase with spaces"},
      {"lock conflict on no wait transaction", "recordLocked", "lock conflict on no wait transaction"},
      {"save: lock conflict on no wait transaction\n-concurrent transaction number is 42 (gdscode 335544345)",
       "recordLocked",
       "save: lock conflict on no wait transaction\n-concurrent transaction number is 42 (gdscode 335544345)"},
      {"update conflicts with concurrent update", "recordLocked", "update conflicts with concurrent update"},
      {"Deadlock found: nameExists", "recordLocked", "Deadlock found: nameExists"},
      {"context deadline exceeded", "requestTimeout", "context deadline exceeded"},
      {"query: operation was cancelled", "requestTimeout", "query: operation was cancelled"},
      {"operation was canceled", "dataError", "operation was canceled"},
      {"EOF", "dataError", "EOF"},
      {"unexpected EOF", "dataError", "unexpected EOF"},
      {"session expired", "session expired", std::nullopt},
      // Declared names are matched as declared, letter case and all.
      {"  Session Expired ", "dataError", "Session Expired"},
      {"INVALID SESSION", "dataError", "INVALID SESSION"},
      {"invalid session", "invalid session", std::nullopt},
      {"not signed in", "dataError", "not signed in"},
      {"timeout", "dataError", "timeout"},
      {"Error", "dataError", "Error"},
      {"ERROR", "dataError", "ERROR"},
      {"failed: Time", "dataError", "failed: Time"},
      {"wrapped: Time", "dataError", "wrapped: Time"},  // an undeclared word is no code
      {"invalidBranch", "invalidBranch", std::nullopt},
      {"setup.firstRunAlreadyComplete", "dataError", "setup.firstRunAlreadyComplete"},
      {"sql: no rows in result set", "dataError", "sql: no rows in result set"},
      {"ctx: nameExists: dataError", "dataError", "ctx: nameExists: dataError"},
      // The declaration decides, not the text's length, lines or words.
      {padded(161), "nameExists", padded(161)},
      {padded(160), "nameExists", padded(160)},
      {"line one\nctx: nameExists", "nameExists", "line one\nctx: nameExists"},
      {"FireBird said: nameExists", "nameExists", "FireBird said: nameExists"},
      {"insert (gdscode 335544665): nameExists", "nameExists", "insert (gdscode 335544665): nameExists"},
      {"insert (gdscode 335544665): no such word", "dataError", "insert (gdscode 335544665): no such word"},
      {"ctx:: nameExists :", "nameExists", "ctx:: nameExists :"},
      {"dataError", "dataError", std::nullopt},
      {"   ", "dataError", std::nullopt},
  };
  for (const auto& c : cases) {
    Error err(c.text);
    json got = apierr::ErrorJSON(&err);
    EXPECT_EQ(got["status"], "error") << c.text;
    EXPECT_EQ(got["message"], c.message) << c.text;
    // Sanitize gets the bare text and has to reach the same message that ErrorJSON puts in the
    // body.
    EXPECT_EQ(apierr::Sanitize(c.text), c.message) << c.text;
    if (c.detail) {
      // The fallback value turns a missing key into a failed comparison that prints the text, not
      // a json exception that would end the test.
      EXPECT_EQ(got.value("technicalDetail", "<none>"), *c.detail) << c.text;
    } else {
      EXPECT_FALSE(got.contains("technicalDetail")) << c.text;
    }
  }
}

TEST(ErrorReply, NoError) {
  json got = apierr::ErrorJSON(nullptr);
  // nlohmann::json sorts object keys by default, so message comes before status whatever the
  // insertion order. Without an error there is no text to report, hence no technicalDetail key.
  EXPECT_EQ(got.dump(), R"({"message":"dataError","status":"error"})");
  EXPECT_EQ(apierr::ClientMessage(nullptr), "dataError");
  EXPECT_EQ(apierr::TechnicalDetail(nullptr), "");
}

TEST(ErrorReply, WrappedErrorAndKeyOrder) {
  // wrapf puts the formatted prefix in front of the wrapped text, giving save party 7: nameExists,
  // and the code is still found behind it.
  Error err = qorvan::core::wrapf(Error("nameExists"), "save party {}: ", 7);
  EXPECT_EQ(apierr::ErrorJSON(&err).dump(),
            R"({"message":"nameExists","status":"error","technicalDetail":"save party 7: nameExists"})");
}

TEST(ErrorReply, ExtraEntries) {
  Error err("ctx: nameExists");
  json extra = {{"receiptFailed", true}};
  json got = apierr::ErrorJSONExtra(&err, &extra);
  EXPECT_EQ(got, (json{{"status", "error"},
                       {"message", "nameExists"},
                       {"technicalDetail", "ctx: nameExists"},
                       {"receiptFailed", true}}));

  // Extra entries go over the standard ones, so on a clash the caller's message and status win.
  json override_msg = {{"message", "custom"}, {"status", "other"}};
  got = apierr::ErrorJSONExtra(&err, &override_msg);
  EXPECT_EQ(got["message"], "custom");
  EXPECT_EQ(got["status"], "other");
  EXPECT_EQ(override_msg, (json{{"message", "custom"}, {"status", "other"}}));  // not changed

  // A json null has no entries to merge and has to give the plain reply, not an exception.
  json none = nullptr;
  EXPECT_EQ(apierr::ErrorJSONExtra(nullptr, &none), apierr::ErrorJSON(nullptr));
}

TEST(ErrorReply, AnyStdException) {
  // A std::runtime_error carries no declaration, so the code can come only from its text.
  std::runtime_error err("ctx: codeExists");
  EXPECT_EQ(apierr::ClientMessage(&err), "codeExists");
  EXPECT_EQ(apierr::TechnicalDetail(&err), "ctx: codeExists");
}

// The reply of a declared code comes from its declaration: its status, its
// kind (a refusal's brief body or the error reply), whatever its text says.
TEST(ErrorReply, DeclaredCodes) {
  namespace c = qorvan::codes::test;
  struct Case {
    const char* what;
    Error err;
    int status;
    // Comparing the whole string tells the two kinds apart: added text goes under detail for a
    // refusal and under technicalDetail for a coded error. An undeclared name gives dataError and
    // status 500, with the name in technicalDetail.
    std::string body;
  } cases[] = {
      {"refusal", Error::refusal(c::kRefundWindowClosed), 409, R"({"message":"refundWindowClosed","status":"error"})"},
      {"refusal at another status", Error::refusal(c::kRefundWindowClosedAt400), 400,
       R"({"message":"refundWindowClosed","status":"error"})"},
      {"refusal with detail", Error::refusal(c::kInvalidBranch, "branch 7"), 400,
       R"({"detail":"branch 7","message":"invalidBranch","status":"error"})"},
      {"coded", Error::coded(c::kNameExists), 409, R"({"message":"nameExists","status":"error"})"},
      {"coded with the log's text", Error::coded(c::kCodeExists, "sql error: FireBird said so"), 400,
       R"({"message":"codeExists","status":"error","technicalDetail":"sql error: FireBird said so"})"},
      {"wrapped coded", qorvan::core::wrapf(Error::coded(c::kNameExists), "save {}: ", 3), 409,
       R"({"message":"nameExists","status":"error","technicalDetail":"save 3: nameExists"})"},
      {"undeclared code carried as data", Error::coded("neverDeclared"), 500,
       R"({"message":"dataError","status":"error","technicalDetail":"neverDeclared"})"},
      {"undeclared plain text", Error("neverDeclared"), 500,
       R"({"message":"dataError","status":"error","technicalDetail":"neverDeclared"})"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(apierr::StatusOf(k.err), k.status) << k.what;
    EXPECT_EQ(apierr::ReplyOf(k.err).dump(), k.body) << k.what;
  }
  EXPECT_EQ(apierr::StatusOfCode("refundWindowClosed"), 409);  // the name's own declaration
  EXPECT_EQ(apierr::StatusOfCode("neverDeclared"), 500);
  // Pointers are compared here and below, so findCode and declared have to hand back the
  // declaration object itself, not an equal copy.
  EXPECT_EQ(qorvan::core::findCode("refundWindowClosed"), &c::kRefundWindowClosed);
  EXPECT_EQ(Error::coded(c::kNameExists).declared(), &c::kNameExists);
}
