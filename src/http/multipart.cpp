#include "http/multipart.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "http/text.hpp"

namespace qorvan::http {
namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::size_t kMaxBoundary = 70;

bool isTSpecial(unsigned char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos;
}
bool isTokenChar(unsigned char c) { return c > 0x20 && c < 0x7F && !isTSpecial(c); }

// A media-type or disposition value: the leading type, then "; name=value"
// parameters with values as tokens or quoted strings. Parameter names come
// back lower-cased. A quoted string takes a backslash as an escape only
// before a quote or a backslash, so an unescaped Windows path sent by an old
// browser keeps its backslashes.
struct HeaderValue {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;

  const std::string* param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

HeaderValue parseHeaderValue(std::string_view v) {
  HeaderValue out;
  std::size_t i = v.find(';');
  out.type = ascii_lower(core::text::trim_ascii(v.substr(0, i)));
  while (i != std::string_view::npos && i < v.size()) {
    ++i;  // past ';'
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    std::size_t eq = i;
    while (eq < v.size() && v[eq] != '=' && v[eq] != ';') ++eq;
    if (eq >= v.size() || v[eq] == ';') {
      i = eq < v.size() ? eq : std::string_view::npos;
      continue;  // a parameter without a value is skipped
    }
    std::string name = ascii_lower(core::text::trim_ascii(v.substr(i, eq - i)));
    std::size_t j = eq + 1;
    while (j < v.size() && (v[j] == ' ' || v[j] == '\t')) ++j;
    std::string value;
    if (j < v.size() && v[j] == '"') {
      ++j;
      bool closed = false;
      for (; j < v.size(); ++j) {
        if (v[j] == '\\' && j + 1 < v.size() && (v[j + 1] == '"' || v[j + 1] == '\\')) {
          value.push_back(v[++j]);
        } else if (v[j] == '"') {
          closed = true;
          ++j;
          break;
        } else {
          value.push_back(v[j]);
        }
      }
      if (!closed) throw core::Error("unterminated quoted string in header parameter");
      while (j < v.size() && v[j] != ';') ++j;
    } else {
      std::size_t end = v.find(';', j);
      value = std::string(
          core::text::trim_ascii(v.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      j = end == std::string_view::npos ? v.size() : end;
    }
    if (!name.empty()) out.params.emplace_back(std::move(name), std::move(value));
    i = j < v.size() ? j : std::string_view::npos;
  }
  return out;
}

// After a delimiter: "--" closes the body; otherwise optional transport
// padding and CRLF open the next part. Returns the position after the CRLF,
// npos for the close delimiter, or nothing when this is no delimiter at all
// (the boundary text merely starts a longer line).
std::optional<std::size_t> afterDelimiter(std::string_view body, std::size_t pos) {
  if (body.substr(pos, 2) == "--") return std::string_view::npos;
  while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
  if (body.substr(pos, 2) != kCRLF) return std::nullopt;
  return pos + 2;
}

}  // namespace

std::optional<std::string> formDataBoundary(std::string_view contentType) {
  HeaderValue hv;
  try {
    hv = parseHeaderValue(contentType);
  } catch (const core::Error&) {
    return std::nullopt;
  }
  if (hv.type != "multipart/form-data") return std::nullopt;
  const std::string* b = hv.param("boundary");
  if (!b || b->empty() || b->size() > kMaxBoundary || b->back() == ' ') return std::nullopt;
  return *b;
}

std::vector<MultipartPart> parseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) throw core::Error("multipart: empty boundary");
  const std::string dash = fmt::format("--{}", boundary);
  const std::string lineDash = fmt::format("\r\n--{}", boundary);

  // The first delimiter: at the very start, or after the preamble's last CRLF.
  std::optional<std::size_t> first;
  if (body.starts_with(dash)) first = afterDelimiter(body, dash.size());
  for (std::size_t from = 0; !first;) {
    std::size_t at = body.find(lineDash, from);
    if (at == std::string_view::npos) throw core::Error("multipart: no boundary found");
    first = afterDelimiter(body, at + lineDash.size());
    from = at + 1;
  }
  if (*first == std::string_view::npos) return {};  // only a close delimiter
  std::size_t next = *first;

  std::vector<MultipartPart> parts;
  for (;;) {
    std::size_t start = next;
    MultipartPart part;
    // Header lines up to the blank line; a part may have none.
    std::size_t pos = start;
    for (;;) {
      std::size_t eol = body.find(kCRLF, pos);
      if (eol == std::string_view::npos) throw core::Error("multipart: part headers not terminated");
      if (eol == pos) {
        pos = eol + 2;
        break;
      }
      std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) throw core::Error("multipart: malformed part header");
      std::string_view name = core::text::trim_ascii(line.substr(0, colon));
      std::string_view value = core::text::trim_ascii(line.substr(colon + 1));
      if (iequals(name, "Content-Disposition")) {
        HeaderValue d = parseHeaderValue(value);
        if (d.type == "form-data") {
          if (const std::string* n = d.param("name")) part.name = *n;
          if (const std::string* f = d.param("filename")) part.filename = *f;
        }
      } else if (iequals(name, "Content-Type")) {
        part.contentType = std::string(value);
      }
    }
    // The content runs to the next CRLF followed by a real delimiter.
    for (std::size_t from = pos;;) {
      std::size_t at = body.find(lineDash, from);
      if (at == std::string_view::npos) throw core::Error("multipart: close delimiter missing");
      if (auto a = afterDelimiter(body, at + lineDash.size())) {
        part.body = body.substr(pos, at - pos);
        parts.push_back(std::move(part));
        if (*a == std::string_view::npos) return parts;
        next = *a;
        break;
      }
      from = at + 1;
    }
  }
}

std::optional<MultipartPart> formFile(std::string_view contentType, std::string_view body, std::string_view field) {
  auto boundary = formDataBoundary(contentType);
  if (!boundary) return std::nullopt;
  std::vector<MultipartPart> parts;
  try {
    parts = parseMultipart(body, *boundary);
  } catch (const core::Error&) {
    return std::nullopt;
  }
  for (auto& p : parts) {
    if (p.filename && p.name == field) return std::move(p);
  }
  return std::nullopt;
}

std::string contentDispositionAttachment(std::string_view name) {
  std::string clean;
  clean.reserve(name.size());
  bool printableASCII = true;
  for (std::size_t i = 0; i < name.size();) {
    core::text::Rune r = core::text::decode_utf8(name, i);
    i += r.len;
    if (r.cp < 0x20 || r.cp == '"' || r.cp == '\\') continue;
    if (r.cp > 0x7E) printableASCII = false;
    core::text::append_utf8(clean, r.cp);
  }
  if (clean.empty()) clean = "download";

  std::string out = "attachment; filename";
  if (printableASCII) {
    bool token = true;
    for (unsigned char c : clean) token = token && isTokenChar(c);
    if (token) return out + "=" + clean;
    // Quotes and backslashes were removed, so nothing needs escaping.
    return out + "=\"" + clean + "\"";
  }
  out += "*=utf-8''";
  for (unsigned char c : clean) {
    if (c <= 0x20 || c >= 0x7F || c == '*' || c == '\'' || c == '%' || isTSpecial(c)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace qorvan::http
