/*
 * Sends one POST through the platform client and turns an exchange without a reply into
 * core::Error; two small text helpers serve its callers.
 */
#include "einvoice/http_exchange.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/http_post.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice {

std::string base64Text(std::string_view s) {
  return security::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Trimming comes first, so leading blanks do not use up the n bytes.
std::string cutTrimmed(std::string_view s, size_t n) { return core::text::cut_bytes(core::text::trim_space(s), n); }

HttpReply httpPost(const core::Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                   std::string_view body, std::chrono::milliseconds timeout, size_t maxBodyBytes) {
  ctx.check();
  const platform::HttpPostOutcome out = platform::httpPostExchange(
      ctx, {.url = url, .headers = headers, .body = body, .timeout = timeout, .maxBodyBytes = maxBodyBytes});
  // Only a missing reply throws; the HTTP status is passed on unjudged in Status.
  if (out.kind != platform::HttpPostOutcome::Kind::Reply) throw core::Error(out.error);
  return {out.status, out.body};
}

}  // namespace qorvan::einvoice
