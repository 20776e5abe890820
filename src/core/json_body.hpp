#pragma once
// The one way request bodies are decoded from JSON. A body nested deeper than
// kJsonBodyMaxDepth counts as one that does not decode: everything that
// copies, encodes or destroys a decoded document recurses once per level, so
// client data deeper than this never becomes a document.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qorvan::core {

class Decimal;

inline constexpr int kJsonBodyMaxDepth = 512;

// Whether the arrays and objects of text (outside strings) nest at most
// maxDepth levels. Looks at brackets only; it is no validation.
bool jsonNestingWithin(std::string_view text, int maxDepth = kJsonBodyMaxDepth);

// The decoded body; nothing when it is not JSON or nests too deep.
std::optional<nlohmann::json> parseJsonBody(std::string_view body);
// The text a number of the last body this thread decoded was sent as, when
// it has more digits than its double holds (a decimal with more than 15
// significant digits); nothing for any other value, or for one of a copy of
// the document.
std::optional<std::string> exactNumberText(const nlohmann::json& v);
// The text of a JSON object (one that decodes) with its top-level member
// key set to valueText (a JSON text), every other byte as sent, so its
// numbers keep every digit they were sent with; nothing when text does not
// begin as an object.
std::optional<std::string> withTopLevelMember(std::string_view text, std::string_view key, std::string_view valueText);
// A stored amount as a reply writes it: the number of its exact text. One of
// more significant digits than a double holds is held as a marked text
// that writtenWithExactNumbers turns into the bare number when the reply
// is written (the replies of http::Ctx do it); use it only for values that
// go out in a reply.
nlohmann::json exactNumberJson(const Decimal& d);
std::string writtenWithExactNumbers(std::string encoded);
// The same, keeping members in the order sent.
std::optional<nlohmann::ordered_json> parseOrderedJsonBody(std::string_view body);

}  // namespace qorvan::core
