#include "core/apierr.hpp"

#include <nlohmann/json.hpp>

#include "core/codes.hpp"
#include "core/error.hpp"
#include "core/fault.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace qorvan::core::apierr {
namespace {

constexpr std::string_view kDataError = codes::kDataError.name;
constexpr std::string_view kRecordLocked = codes::kRecordLocked.name;
constexpr std::string_view kRequestTimeout = codes::kRequestTimeout.name;

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// ^[a-zA-Z][a-zA-Z0-9]*$
bool plain_word(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A declared name that a reply other than a refusal answers: a one-word code,
// or one of the sign-in phrases the client reads from any reply. Phrases and
// dotted names ("setup.…") are answered only by their refusals.
bool answerable(std::string_view name) {
  if (!findCode(name)) return false;
  if (plain_word(name)) return true;
  return name == codes::kInvalidSessionText.name || name == codes::kSessionExpiredText.name;
}

// The declared code a plain text names: the whole text, or else the last
// of its colon-separated segments that is one (a coded error's text under a
// context). Nothing else of the text is read: an undeclared text is technical.
std::string declared_in_text(std::string_view t) {
  if (answerable(t)) return std::string(t);
  size_t end = t.size();
  for (;;) {
    size_t colon = end == 0 ? std::string_view::npos : t.rfind(':', end - 1);
    size_t start = colon == std::string_view::npos ? 0 : colon + 1;
    std::string_view seg = text::trim_space(t.substr(start, end - start));
    if (!seg.empty() && answerable(seg)) return std::string(seg);
    if (colon == std::string_view::npos) return {};
    end = colon;
  }
}

std::string error_text(const std::exception* err) { return err->what(); }

enum class Fault { None, Failure, Data, Locked };

Fault faultOf(const std::exception& err) {
  const StoreFault* f = find_store_fault(err);
  if (!f) return Fault::None;
  switch (f->fault_kind()) {
    case StoreFault::Kind::Data:
      return Fault::Data;
    case StoreFault::Kind::Locked:
      return Fault::Locked;
    default:
      return Fault::Failure;
  }
}

}  // namespace

std::string Sanitize(std::string_view msg) {
  std::string_view t = text::trim_space(msg);
  if (t.empty() || t == kDataError) return std::string(kDataError);
  // The store's lock words and the request's deadline, carried in the text
  // of an error that lost its kind on the way up.
  std::string lower = text::to_lower(t);
  if (contains(lower, "lock conflict") || contains(lower, "deadlock") ||
      contains(lower, "update conflicts with concurrent update")) {
    return std::string(kRecordLocked);
  }
  if (contains(lower, "operation was cancelled") || contains(lower, "context deadline exceeded")) {
    return std::string(kRequestTimeout);
  }
  std::string code = declared_in_text(t);
  return code.empty() ? std::string(kDataError) : code;
}

std::string ClientMessage(const std::exception* err) {
  if (!err) return std::string(kDataError);
  switch (faultOf(*err)) {
    case Fault::Data:
      return std::string(kDataError);
    case Fault::Locked:
      return std::string(kRecordLocked);
    default:
      break;
  }
  // A code carried as data is answered when something declares it.
  const auto* e = dynamic_cast<const Error*>(err);
  if (e && !e->code().empty() && answerable(e->code())) return e->code();
  return Sanitize(error_text(err));
}

std::string TechnicalDetail(const std::exception* err) {
  if (!err) return {};
  // The engine's text, its statement and the files it names stay in the
  // server's log.
  if (const StoreFault* f = find_store_fault(*err))
    return f->fault_kind() == StoreFault::Kind::Failure ? f->fault_detail() : std::string();
  std::string raw = error_text(err);
  std::string_view t = text::trim_space(raw);
  if (t.empty() || t == kDataError) return {};
  std::string client = ClientMessage(err);
  if (client == kDataError || client != t) return std::string(t);
  return {};
}

nlohmann::json ErrorJSON(const std::exception* err) { return ErrorJSONExtra(err, nullptr); }

nlohmann::json ErrorJSONExtra(const std::exception* err, const nlohmann::json* extra) {
  nlohmann::json out = nlohmann::json::object();
  out["status"] = "error";
  if (err) {
    std::string message = ClientMessage(err);
    // An error no declaration answers: technical, told in the log.
    if (message == kDataError && !find_store_fault(*err))
      log_line(LogLevel::Warn, "undeclared error answered dataError: " + error_text(err));
    out["message"] = std::move(message);
    std::string detail = TechnicalDetail(err);
    if (!detail.empty()) out["technicalDetail"] = std::move(detail);
  } else {
    out["message"] = std::string(kDataError);
  }
  if (extra && extra->is_object()) {
    for (auto it = extra->begin(); it != extra->end(); ++it) out[it.key()] = it.value();
  }
  return out;
}

int StatusOfCode(std::string_view code) {
  const Code* c = findCode(code);
  return c ? c->status : 500;
}

int StatusOf(const std::exception& err) {
  const auto* e = dynamic_cast<const Error*>(&err);
  if (!e) return 500;
  // Work that ran out of its time answers the one status of a time-out,
  // whichever layer noticed it and however a handler wrapped it.
  if (e->code() == kRequestTimeout || ClientMessage(&err) == kRequestTimeout) return 500;
  if (auto s = e->status()) return *s;
  if (const Code* d = e->declared()) return d->status;
  if (!e->code().empty()) return StatusOfCode(e->code());
  switch (faultOf(err)) {
    case Fault::Data:
      return 400;
    case Fault::Locked:
      return StatusOfCode(kRecordLocked);
    default:
      return 500;
  }
}

nlohmann::json ReplyOf(const std::exception& err) {
  const auto* e = dynamic_cast<const Error*>(&err);
  if (!e || !e->is_brief()) return ErrorJSON(&err);
  std::string message = e->code().empty() ? ClientMessage(&err) : e->code();
  nlohmann::json out{{"status", "error"}, {"message", std::move(message)}};
  if (!e->detail().empty()) out["detail"] = e->detail();
  return out;
}

}  // namespace qorvan::core::apierr
