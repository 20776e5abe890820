#include "core/json_body.hpp"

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
      {"{}", 1, true},
      {"{\"a\":[1]}", 1, false},
      {"{\"a\":[1]}", 2, true},
      {"[\"[[[[\", \"\\\"[[[\"]", 1, true},  // brackets in strings, escaped quotes
      {nested(512), 512, true},
      {nested(513), 512, false},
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
  EXPECT_EQ(copy, nlohmann::json::parse(R"({"a":123456789012.123457,"b":[1,{"c":-999999999999.999999}],"d":0.3,"e":1.5e3,"f":12})"));
}
