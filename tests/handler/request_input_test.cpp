/*
 * Checks how fields of a request body become decimals and integers. Bodies from
 * core::parseJsonBody go through readDecimal, decimalValue and readInteger, and a plain nlohmann
 * body goes through bodyIntCut. The readers that fill an output return false for a wrong type or
 * an integer out of range, and accept null and absent fields; a decimal too large throws instead.
 */
#include "handler/request_input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_body.hpp"

using namespace qorvan;

// Money and quantities arrive as the digits sent, also beyond what a
// double holds.
TEST(RequestInput, DecimalsReadTheNumbersOwnText) {
  struct Case {
    const char* sent;
    const char* stored;
  } cases[] = {
      {"123456789012.123456", "123456789012.123456"},
      {"-999999999999.999999", "-999999999999.999999"},
      {"0.30000000000000004", "0.3"},  // what 0.1 + 0.2 gives in a client
      {"0.1", "0.1"},
      {"2.0000005", "2.000001"},  // half away from zero at the sixth place
      {"12", "12"},
      {"1.5e3", "1500"},
  };
  // Each number is sent as a top-level field and again inside a line, so readDecimal and
  // decimalValue must agree on it. In 2.0000005 the seventh decimal, 5, lifts the sixth from 0 to
  // 1.
  for (const auto& c : cases) {
    const auto body =
        core::parseJsonBody(std::string(R"({"amount":)") + c.sent + R"(,"lines":[{"qty":)" + c.sent + "}]}");
    ASSERT_TRUE(body.has_value()) << c.sent;
    std::optional<core::Decimal> amount;
    ASSERT_TRUE(handler::readDecimal(*body, "amount", amount)) << c.sent;
    ASSERT_TRUE(amount.has_value());
    EXPECT_EQ(amount->to_string(), c.stored) << c.sent;
    EXPECT_EQ(handler::decimalValue((*body)["lines"][0]["qty"]).to_string(), c.stored) << c.sent;
  }
}

TEST(RequestInput, DecimalsRefuseWhatIsNoAmount) {
  const auto body = core::parseJsonBody(R"({"text":"12","none":null,"huge":12345678901234567890.5})");
  ASSERT_TRUE(body.has_value());
  std::optional<core::Decimal> v;
  // Digits in a JSON string are refused: readDecimal reports it by false, while decimalValue has
  // no flag to return and throws.
  EXPECT_FALSE(handler::readDecimal(*body, "text", v));
  EXPECT_TRUE(handler::readDecimal(*body, "none", v));
  EXPECT_TRUE(handler::readDecimal(*body, "absent", v));
  EXPECT_FALSE(v.has_value());
  EXPECT_THROW(handler::readDecimal(*body, "huge", v), std::exception);
  EXPECT_THROW(handler::decimalValue((*body)["text"]), std::exception);
}

TEST(RequestInput, LooseIdsCutFloats) {
  const auto body = nlohmann::json::parse(R"({"a":7,"b":7.9,"c":null,"d":"7"})");
  // The fraction is cut, not rounded, so 7.9 gives 7. Null and absent give no value, and a string
  // throws even when it holds digits.
  EXPECT_EQ(handler::bodyIntCut(body, "a"), 7);
  EXPECT_EQ(handler::bodyIntCut(body, "b"), 7);
  EXPECT_FALSE(handler::bodyIntCut(body, "c").has_value());
  EXPECT_FALSE(handler::bodyIntCut(body, "absent").has_value());
  EXPECT_THROW(handler::bodyIntCut(body, "d"), std::exception);
}

// Into a plain value, absent and null read 0; a key can come as a view of
// a longer text.
TEST(RequestInput, PlainValuesReadZeroWhenAbsent) {
  const auto body = core::parseJsonBody(R"({"id":7,"big":2147483648,"amount":123456789012.345678,"none":null})");
  ASSERT_TRUE(body.has_value());
  const std::string keys = "id amount";
  // Both start away from 0, so an output left untouched would fail the checks.
  int64_t id = -1;
  core::Decimal amount = core::Decimal::from_int(5);
  // The view "id" is followed by " amount" in memory, so a reader that ignored the view's length
  // would look up the wrong key.
  EXPECT_TRUE(handler::readInteger(*body, std::string_view(keys).substr(0, 2), id));
  EXPECT_EQ(id, 7);
  EXPECT_TRUE(handler::readDecimal(*body, std::string_view(keys).substr(3), amount));
  EXPECT_EQ(amount.to_string(), "123456789012.345678");
  EXPECT_TRUE(handler::readInteger(*body, "none", id));
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(handler::readDecimal(*body, "absent", amount));
  EXPECT_TRUE(amount.is_zero());
  // 2147483648 is one more than the largest 32-bit signed integer.
  EXPECT_FALSE(handler::readInteger(*body, "big", id));  // no INTEGER column holds it
}
