/*
 * Carries the text of an exception in a request local until the reply is finished, then logs it in
 * one line if the status is 500. Without a noted text, the detail is recovered from the reply
 * body.
 */
#include "http/error_log.hpp"

#include <nlohmann/json.hpp>

#include "core/dsn.hpp"
#include "core/json_body.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace qorvan::http {
namespace {

const std::string kDetailLocal = "errorDetail";

std::string detailOfBody(const std::string& body) {
  // Error replies are small flat objects; anything else is shown as sent.
  if (auto j = core::parseJsonBody(body); j && j->is_object()) {
    // The order is the preference: an absent, empty or non-string technicalDetail falls through to
    // message.
    for (const char* key : {"technicalDetail", "message"}) {
      auto it = j->find(key);
      if (it != j->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    }
  }
  // Caps the log line at 512 bytes of a body that offers neither field.
  return body.substr(0, 512);
}

}  // namespace

std::string loggableDetail(std::string_view detail) {
  std::string out = core::firebird::MaskDSNPassword(core::text::trim_space(detail));
  std::string folded;
  folded.reserve(out.size());
  for (char ch : out) {
    // Dropping the carriage return makes a CRLF pair fold into one separator.
    if (ch == '\r') continue;
    if (ch == '\n') folded += " | ";
    else folded.push_back(ch);
  }
  return folded;
}

void noteErrorDetail(Ctx& c, const std::exception& err) { c.set_local<std::string>(kDetailLocal, err.what()); }

void logServerErrorReply(Ctx& c) {
  if (c.res().status != 500) return;
  try {
    const std::string* noted = c.local<std::string>(kDetailLocal);
    std::string detail = noted && !noted->empty() ? *noted : detailOfBody(c.res().body);
    core::log_error("error reply 500 {} {}: {}", c.req().method, c.req().path, loggableDetail(detail));
  } catch (...) {
    // The reply stands whether or not its line could be written.
  }
}

}  // namespace qorvan::http
