#include "core/json_body.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/decimal.hpp"

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

using json = nlohmann::json;

// A number's text that a double does not hold to the last digit: more than
// 15 significant digits, written without an exponent.
bool beyondDouble(std::string_view text) {
  if (text.find_first_of("eE") != std::string_view::npos) return false;
  int digits = 0;
  bool leading = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits > 15;
}

// The body's exact number texts, by the address of the value that holds
// them, for the last body this thread decoded. Element addresses survive
// moving the document, not copying it: a copy reads its doubles.
struct ExactNumber {
  const json* value;
  double read;
  std::string text;
};
thread_local std::vector<ExactNumber> exactNumbers;

// Builds the document as json::parse does (a repeated key keeps its last
// value) and notes where each long number went, as a path of keys and
// indexes, resolved once the document is whole (arrays move while they
// grow).
class ExactBuilder {
 public:
  explicit ExactBuilder(json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) {
    if (beyondDouble(text)) {
      noted_.push_back({path(), v, text});
    }
    return put(v);
  }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& k) {
    levels_.back().key = k;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The noted numbers, at their places in the finished document.
  void resolve() {
    exactNumbers.clear();
    for (const Noted& n : noted_) {
      const json* v = &root_;
      for (const Step& s : n.path) v = s.isKey ? &(*v)[s.key] : &(*v)[s.index];
      exactNumbers.push_back({v, n.read, n.text});
    }
  }

 private:
  struct Level {
    json* container;
    std::string key;
  };
  struct Step {
    bool isKey;
    std::string key;
    std::size_t index;
  };
  struct Noted {
    std::vector<Step> path;
    double read;
    std::string text;
  };

  // The place the next value goes to: below the innermost level, each
  // array's last element is the open one.
  std::vector<Step> path() const {
    std::vector<Step> p;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      const Level& l = levels_[i];
      if (l.container->is_object()) p.push_back({true, l.key, 0});
      else p.push_back({false, {}, l.container->size() - (i + 1 < levels_.size() ? 1 : 0)});
    }
    return p;
  }
  template <typename V>
  json* place(V&& v) {
    if (levels_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    Level& l = levels_.back();
    if (l.container->is_object()) {
      json& slot = (*l.container)[l.key];
      slot = json(std::forward<V>(v));
      return &slot;
    }
    l.container->push_back(json(std::forward<V>(v)));
    return &l.container->back();
  }
  template <typename V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(json v) {
    levels_.push_back({place(std::move(v)), {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  json& root_;
  std::vector<Level> levels_;
  std::vector<Noted> noted_;
};

}  // namespace

std::optional<nlohmann::json> parseJsonBody(std::string_view body) {
  exactNumbers.clear();
  if (!jsonNestingWithin(body)) return std::nullopt;
  std::optional<json> j(std::in_place);
  ExactBuilder b(*j);
  if (!json::sax_parse(body, &b)) return std::nullopt;
  b.resolve();
  return j;
}

std::optional<std::string> exactNumberText(const nlohmann::json& v) {
  if (!v.is_number_float()) return std::nullopt;
  const double read = v.get<double>();
  // The last one noted for a place is the value a repeated key kept.
  for (auto n = exactNumbers.rbegin(); n != exactNumbers.rend(); ++n) {
    if (n->value == &v && n->read == read) return n->text;
  }
  return std::nullopt;
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string that opens at text[i] (one past its closing quote).
size_t stringEnd(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return text.size();
}

// The end of the value that begins at text[i]: the next ',' or closing
// bracket at its own level, outside strings, blanks before it left out.
size_t valueEnd(std::string_view text, size_t i) {
  int depth = 0;
  size_t last = i;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = stringEnd(text, i);
      last = i;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) break;
    ++i;
    if (!isJsonSpace(c)) last = i;
  }
  return last;
}

}  // namespace

std::optional<std::string> withTopLevelMember(std::string_view text, std::string_view key, std::string_view valueText) {
  size_t open = 0;
  while (open < text.size() && isJsonSpace(text[open])) ++open;
  if (open >= text.size() || text[open] != '{') return std::nullopt;
  // The member's value spans, every one of a repeated key.
  std::vector<std::pair<size_t, size_t>> spans;
  bool empty = true;
  size_t i = open + 1;
  while (i < text.size()) {
    while (i < text.size() && (isJsonSpace(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size() || text[i] != '"') break;
    empty = false;
    const size_t keyEnd = stringEnd(text, i);
    const json name = json::parse(text.substr(i, keyEnd - i), nullptr, false);
    i = text.find(':', keyEnd);
    if (i == std::string_view::npos) return std::nullopt;
    ++i;
    while (i < text.size() && isJsonSpace(text[i])) ++i;
    const size_t end = valueEnd(text, i);
    if (name.is_string() && name.get_ref<const std::string&>() == key) spans.emplace_back(i, end);
    i = end;
  }
  std::string out(text);
  if (spans.empty()) {
    const std::string member = json(std::string(key)).dump() + ":" + std::string(valueText);
    out.insert(open + 1, empty ? member : member + ",");
    return out;
  }
  for (auto s = spans.rbegin(); s != spans.rend(); ++s) out.replace(s->first, s->second - s->first, valueText);
  return out;
}

namespace {

// The mark: a control character, a key of this process that no client
// knows, and '#'; as encoded in a reply, after the opening quote.
const std::string& exactMark() {
  static const std::string mark = [] {
    std::random_device r;
    return fmt::format("\x01{:08x}{:08x}#", r(), r());
  }();
  return mark;
}
const std::string& encodedExactMark() {
  static const std::string mark = "\"\\u0001" + exactMark().substr(1);
  return mark;
}

bool isDecimalText(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  return true;
}

}  // namespace

nlohmann::json exactNumberJson(const Decimal& d) {
  // Up to 15 significant digits the nearest double is written as the text.
  constexpr int64_t kDoubleDigits = 1'000'000'000'000'000;
  if (d.micros() > -kDoubleDigits && d.micros() < kDoubleDigits) return d.to_double();
  return exactMark() + d.to_string();
}

namespace {
// string::find stops at every quote, and the mark begins with one: over a
// long reply memmem's search is many times faster.
size_t findMark(const std::string& text, const std::string& mark, size_t from) {
  if (from > text.size()) return std::string::npos;
  const void* at = memmem(text.data() + from, text.size() - from, mark.data(), mark.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string::npos;
}
}  // namespace

std::string writtenWithExactNumbers(std::string encoded) {
  const std::string& mark = encodedExactMark();
  size_t at = findMark(encoded, mark, 0);
  if (at == std::string::npos) return encoded;
  std::string out;
  out.reserve(encoded.size());
  size_t from = 0;
  for (; at != std::string::npos; at = findMark(encoded, mark, at + 1)) {
    const size_t digits = at + mark.size();
    const size_t end = encoded.find('"', digits);
    if (end == std::string::npos) break;
    if (!isDecimalText(std::string_view(encoded).substr(digits, end - digits))) continue;
    out.append(encoded, from, at - from).append(encoded, digits, end - digits);
    from = end + 1;
  }
  out.append(encoded, from);
  return out;
}

std::optional<nlohmann::ordered_json> parseOrderedJsonBody(std::string_view body) {
  return parseBounded<nlohmann::ordered_json>(body);
}

}  // namespace qorvan::core
