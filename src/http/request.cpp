/*
 * Decodes query strings and implements the header, parameter and reply helpers of the request
 * types. Headers live in a plain list, so lookups walk it, ignore letter case and take the first
 * match. JSON replies pass from json through json_text to send, which stores status, type and body
 * on the response.
 */
#include "http/request.hpp"

#include <nlohmann/json.hpp>

#include "core/json_body.hpp"
#include "http/text.hpp"

namespace qorvan::http {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes "+" and %XX in one pass: "%20" gives 2 * 16 + 0 = 32, a space. The result can hold any
// byte, so it need not be valid UTF-8.
std::string query_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      // A literal plus sign therefore has to arrive as "%2B".
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) {
        // Only the percent sign is consumed, so the following characters are read afresh: "%%41"
        // becomes "%A".
        out.push_back(c);  // a broken escape stays as sent
      } else {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits before decoding, so an escaped "&" or "=" stays inside its name or value. "a=1&&b&c=x=y"
// gives (a, 1), (b, empty) and (c, x=y); order and repeated names are kept.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(query_unescape(part), std::string());
    } else {
      out.emplace_back(query_unescape(part.substr(0, eq)), query_unescape(part.substr(eq + 1)));
    }
  }
  return out;
}

// ---- Request ----

std::string Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return {};
}

bool Request::has_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return true;
  }
  return false;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  // Parses the whole query on each call. The first match wins, and a name sent without "=" yields
  // an empty string, not nullopt.
  for (auto& [k, v] : parse_query(query)) {
    if (k == name) return std::move(v);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Request::query_params() const { return parse_query(query); }

// ---- Response ----

void Response::set_header(std::string_view name, std::string_view value) {
  bool set = false;
  for (auto it = headers.begin(); it != headers.end();) {
    if (iequals(it->name, name)) {
      if (!set) {
        it->value.assign(value);
        set = true;
        ++it;
      } else {
        // Later duplicates are dropped, so exactly one header of that name remains, in the first
        // one's place. erase returns the next position, so the iterator must not advance again.
        it = headers.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!set) headers.push_back(Header{std::string(name), std::string(value)});
}

void Response::add_header(std::string_view name, std::string_view value) {
  // Does not look for an existing header, so repeated names stay as separate entries.
  headers.push_back(Header{std::string(name), std::string(value)});
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return {};
}

void Response::remove_header(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
}

// ---- Ctx ----

std::string Ctx::param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

void Ctx::json(int status, const nlohmann::json& body) {
  // The replace handler turns invalid UTF-8 in strings into U+FFFD; the default handler would
  // throw while the reply is being written.
  json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Ctx::json_text(int status, std::string body) {
  send(status, core::writtenWithExactNumbers(std::move(body)), "application/json");
}

void Ctx::send(int status, std::string body, std::string_view content_type) {
  res_.status = status;
  // Replaces an earlier Content-Type rather than adding a second; other headers already set stay.
  res_.set_header("Content-Type", content_type);
  res_.body = std::move(body);
}

}  // namespace qorvan::http
