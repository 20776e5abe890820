#include "core/json_body.hpp"

#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace qorvan;

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonBody, NestingLimit) {
  struct Case {
    std::string text;
    int limit;
    bool within;
  } cases[] = {
      {"{}", 1, true},          {"{\"a\":[1]}", 1, false},
      {"{\"a\":[1]}", 2, true}, {"[\"[[[[\", \"\\\"[[[\"]", 1, true},  // brackets in strings, escaped quotes
      {nested(512), 512, true}, {nested(513), 512, false},
      {"]]]][", 1, true},  // not valid JSON, but no deeper than one
  };
  for (const auto& c : cases) EXPECT_EQ(core::jsonNestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(JsonBody, DeeperThanTheLimitDoesNotDecode) {
  EXPECT_TRUE(core::parseJsonBody(nested(core::kJsonBodyMaxDepth)).has_value());
  EXPECT_FALSE(core::parseJsonBody(nested(core::kJsonBodyMaxDepth + 1)).has_value());
  EXPECT_FALSE(core::parseJsonBody("{\"x\":" + nested(60000) + "}").has_value());
  EXPECT_FALSE(core::parseJsonBody("{not json").has_value());
  EXPECT_FALSE(core::parseJsonBody("").has_value());
  auto ordered = core::parseOrderedJsonBody(R"({"b":1,"a":2})");
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(core::parseJsonBody("null")->is_null(), true);
}

TEST(JsonBody, LongNumbersKeepTheirText) {
  const auto j = core::parseJsonBody(
      R"({"a":123456789012.123456,"b":[1,{"c":-999999999999.999999}],"d":0.3,"e":1.5e3,"f":12,"a":123456789012.123457})");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(core::exactNumberText((*j)["a"]), "123456789012.123457");  // a repeated key keeps its last value
  EXPECT_EQ(core::exactNumberText((*j)["b"][1]["c"]), "-999999999999.999999");
  // What a double holds exactly, exponents and integers have no text.
  for (const char* key : {"d", "e", "f"}) EXPECT_FALSE(core::exactNumberText((*j)[key]).has_value()) << key;
  // A copy reads its doubles; the document itself keeps the same values.
  const nlohmann::json copy = *j;
  EXPECT_FALSE(core::exactNumberText(copy["b"][1]["c"]).has_value());
  EXPECT_EQ(copy, nlohmann::json::parse(
                      R"({"a":123456789012.123457,"b":[1,{"c":-999999999999.999999}],"d":0.3,"e":1.5e3,"f":12})"));
}

// A member set in the body's text leaves every other byte as sent: nested
// members of the same name, strings holding it, and the digits of numbers.
TEST(JsonBody, ATopLevelMemberIsSetInTheText) {
  const struct {
    const char* name;
    const char* body;
    const char* want;
  } cases[] = {
      {"replaced", R"({"branchId":2,"debit":1.00000049999999999})", R"({"branchId":7,"debit":1.00000049999999999})"},
      {"added", R"({"debit":123456789012.345678})", R"({"branchId":7,"debit":123456789012.345678})"},
      {"added to nothing", R"( { } )", R"( {"branchId":7 } )"},
      {"null and blanks", "{ \"branchId\" : null ,\n \"a\":[1, 2] }", "{ \"branchId\" : 7 ,\n \"a\":[1, 2] }"},
      {"nested and quoted names stay", R"({"lines":[{"branchId":3}],"note":"\"branchId\":3","branchId":{"x":[1]}})",
       R"({"lines":[{"branchId":3}],"note":"\"branchId\":3","branchId":7})"},
      {"each of a repeated key", R"({"branchId":1,"a":"}","branchId":"x"})", R"({"branchId":7,"a":"}","branchId":7})"},
      {"an escaped name", R"({"branch\u0049d":1})", R"({"branch\u0049d":7})"},
  };
  for (const auto& c : cases) {
    const auto out = core::withTopLevelMember(c.body, "branchId", "7");
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.want) << c.name;
    EXPECT_TRUE(core::parseJsonBody(*out).has_value()) << c.name;
  }
  EXPECT_FALSE(core::withTopLevelMember("[1]", "branchId", "7").has_value());
}

// A stored amount goes out as the number of its exact text, whatever its
// digits; a text that a client sent goes out as the text it is.
TEST(JsonBody, RepliesWriteStoredAmountsExactly) {
  nlohmann::ordered_json reply{{"small", core::exactNumberJson(core::Decimal::parse("1.000002"))},
                               {"long", core::exactNumberJson(core::Decimal::parse("-123456789012.345678"))},
                               {"lines",
                                {{{"debit", core::exactNumberJson(core::Decimal::parse("987654321098.765432"))}}}},
                               {"note", "\x01#12"}};
  const std::string out = core::writtenWithExactNumbers(reply.dump(-1, ' ', false));
  EXPECT_EQ(out, R"({"small":1.000002,"long":-123456789012.345678,"lines":[{"debit":987654321098.765432}],)"
                 R"("note":"\u0001#12"})");
  EXPECT_EQ(core::writtenWithExactNumbers(R"({"a":"x"})"), R"({"a":"x"})");
}
