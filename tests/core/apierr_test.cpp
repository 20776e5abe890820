#include "core/apierr.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "core/error.hpp"

namespace apierr = qorvan::core::apierr;
using qorvan::core::Error;
using nlohmann::json;

namespace {

// "<context>: nameExists" padded to exactly n bytes.
std::string padded(size_t n) {
  std::string tail = ": nameExists";
  return std::string(n - tail.size(), 'x') + tail;
}

}  // namespace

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
      {"  Session Expired ", "Session Expired", std::nullopt},
      {"INVALID SESSION", "INVALID SESSION", std::nullopt},
      {"not signed in", "not signed in", std::nullopt},
      {"timeout", "dataError", "timeout"},
      {"Error", "dataError", "Error"},
      {"ERROR", "dataError", "ERROR"},
      {"failed: Time", "dataError", "failed: Time"},
      {"wrapped: Time", "wrapped", "wrapped: Time"},  // any unreserved word is a code
      {"invalidBranch", "invalidBranch", std::nullopt},
      {"setup.firstRunAlreadyComplete", "dataError", "setup.firstRunAlreadyComplete"},
      {"sql: no rows in result set", "dataError", "sql: no rows in result set"},
      {"ctx: nameExists: dataError", "dataError", "ctx: nameExists: dataError"},
      {padded(161), "dataError", padded(161)},
      {padded(160), "nameExists", padded(160)},
      {"line one\nctx: nameExists", "dataError", "line one\nctx: nameExists"},
      {"FireBird said: nameExists", "dataError", "FireBird said: nameExists"},
      {"insert (gdscode 335544665): nameExists", "dataError", "insert (gdscode 335544665): nameExists"},
      {"ctx:: nameExists :", "nameExists", "ctx:: nameExists :"},
      {"dataError", "dataError", std::nullopt},
      {"   ", "dataError", std::nullopt},
  };
  for (const auto& c : cases) {
    Error err(c.text);
    json got = apierr::ErrorJSON(&err);
    EXPECT_EQ(got["status"], "error") << c.text;
    EXPECT_EQ(got["message"], c.message) << c.text;
    EXPECT_EQ(apierr::Sanitize(c.text), c.message) << c.text;
    if (c.detail) {
      EXPECT_EQ(got.value("technicalDetail", "<none>"), *c.detail) << c.text;
    } else {
      EXPECT_FALSE(got.contains("technicalDetail")) << c.text;
    }
  }
}

TEST(ErrorReply, NoError) {
  json got = apierr::ErrorJSON(nullptr);
  EXPECT_EQ(got.dump(), R"({"message":"dataError","status":"error"})");
  EXPECT_EQ(apierr::ClientMessage(nullptr), "dataError");
  EXPECT_EQ(apierr::TechnicalDetail(nullptr), "");
}

TEST(ErrorReply, WrappedErrorAndKeyOrder) {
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

  json override_msg = {{"message", "custom"}, {"status", "other"}};
  got = apierr::ErrorJSONExtra(&err, &override_msg);
  EXPECT_EQ(got["message"], "custom");
  EXPECT_EQ(got["status"], "other");
  EXPECT_EQ(override_msg, (json{{"message", "custom"}, {"status", "other"}}));  // not changed

  json none = nullptr;
  EXPECT_EQ(apierr::ErrorJSONExtra(nullptr, &none), apierr::ErrorJSON(nullptr));
}

TEST(ErrorReply, AnyStdException) {
  std::runtime_error err("ctx: codeExists");
  EXPECT_EQ(apierr::ClientMessage(&err), "codeExists");
  EXPECT_EQ(apierr::TechnicalDetail(&err), "ctx: codeExists");
}
