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
