/*
 * Checks the UTF-8 text helpers on valid and broken input, and the helpers that turn optional
 * integers into JSON. Broken bytes must neither throw nor vanish: they are kept, counted singly or
 * replaced, depending on the helper.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/json_ids.hpp"

namespace text = qorvan::core::text;

TEST(Text, TrimSpace) {
  struct Case {
    std::string in, unicode, ascii;
  } cases[] = {
      {" \t a b \r\n", "a b", "a b"},
      {"\u00A0\u2003x\u3000\u0085", "x", "\u00A0\u2003x\u3000\u0085"},
      {"\u200Bx", "\u200Bx", "\u200Bx"},  // zero width space is no White_Space
      {"x\xFF ", "x\xFF", "x\xFF"},
      {"\xA0x", "\xA0x", "\xA0x"},  // a lone continuation byte is no space
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim_space(c.in), c.unicode) << c.in;
    EXPECT_EQ(text::trim_ascii(c.in), c.ascii) << c.in;
  }
}

TEST(Text, CodePoints) {
  // One character each of one, two, three and four bytes.
  EXPECT_EQ(text::rune_count("a\xD8\xA8\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
  // Overlong, surrogate, truncated and out-of-range forms count per byte.
  EXPECT_EQ(text::rune_count("\xC0\x80"), 2u);
  // ED A0 80 would be the surrogate U+D800, and F4 90 80 80 below would be U+110000, one past the
  // last code point.
  EXPECT_EQ(text::rune_count("\xED\xA0\x80"), 3u);
  EXPECT_EQ(text::rune_count("\xE2\x82"), 2u);
  EXPECT_EQ(text::rune_count("\xF4\x90\x80\x80"), 4u);
  // Each stray byte uses up one of the two places and becomes U+FFFD, so the x is cut off.
  EXPECT_EQ(text::first_runes("\xE2\x82x", 2), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text::first_runes("\xD8\xA8\xD8\xA8", 1), "\xD8\xA8");
}

TEST(Text, CaseMapping) {
  EXPECT_EQ(text::to_lower("ÄDMIN Straße ΣΑ Ж"), "ädmin straße σα ж");
  EXPECT_EQ(text::to_lower("A\xFFZ"), "a\xFFz");
  EXPECT_TRUE(text::equal_fold("C:/Data/ÄÖ.FDB", "c:/data/äö.fdb"));
  EXPECT_TRUE(text::equal_fold("\u212A", "k"));  // Kelvin sign
  EXPECT_FALSE(text::equal_fold("abc", "abd"));
  EXPECT_FALSE(text::equal_fold("abc", "ab"));
  EXPECT_EQ(text::quote("a\"b\\\n"), "\"a\\\"b\\\\\\n\"");
}

TEST(Text, OwnedTrimAndIdsInReplies) {
  EXPECT_EQ(text::trimmed("\u00A0 a b \t"), "a b");
  // An id must be positive, so 0 and -3 become null there, while the plain number keeps them.
  struct Case {
    std::optional<int64_t> in;
    nlohmann::json id, number;
  } cases[] = {
      {std::nullopt, nullptr, nullptr},
      {0, nullptr, 0},
      {-3, nullptr, -3},
      {7, 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qorvan::core::idOrNull(c.in), c.id) << c.in.value_or(-99);
    EXPECT_EQ(qorvan::core::int64OrNull(c.in), c.number) << c.in.value_or(-99);
  }
}
