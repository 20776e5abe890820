#include "core/json_body.hpp"

#include <nlohmann/json.hpp>

namespace qorvan::core {

bool jsonNestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

namespace {

template <typename J>
std::optional<J> parseBounded(std::string_view body) {
  if (!jsonNestingWithin(body)) return std::nullopt;
  J j = J::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

std::optional<nlohmann::json> parseJsonBody(std::string_view body) { return parseBounded<nlohmann::json>(body); }

std::optional<nlohmann::ordered_json> parseOrderedJsonBody(std::string_view body) {
  return parseBounded<nlohmann::ordered_json>(body);
}

}  // namespace qorvan::core
