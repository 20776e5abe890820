#include "einvoice/http_exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/error.hpp"
#include "core/text.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  size_t limit = 0;
  bool full = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  size_t room = s->limit - s->body.size();
  s->body.append(data, std::min(room, len));
  if (len > room) {
    // Enough read: stop the transfer; what we have is the body.
    s->full = true;
    return 0;
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const core::Context*>(user)->done() ? 1 : 0;
}

}  // namespace

std::string base64Text(std::string_view s) {
  return security::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

std::string cutTrimmed(std::string_view s, size_t n) { return core::text::cut_bytes(core::text::trim_space(s), n); }

HttpReply httpPost(const core::Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                   std::string_view body, std::chrono::milliseconds timeout, size_t maxBodyBytes) {
  globalInit();
  ctx.check();
  if (auto dl = ctx.deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - core::Context::Clock::now());
    timeout = std::max(std::chrono::milliseconds(1), std::min(timeout, left));
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw core::Error("http client could not be created");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  for (const auto& hd : headers) {
    curl_slist* next = curl_slist_append(list.get(), hd.c_str());
    if (!next) throw core::Error("http request could not be built");
    list.release();
    list.reset(next);
  }
  Sink sink{.limit = maxBodyBytes};
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  bool gotReply = status > 0 && (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.full) ||
                                 (rc != CURLE_ABORTED_BY_CALLBACK && rc != CURLE_OPERATION_TIMEDOUT));
  if (rc != CURLE_OK && !gotReply) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.done()) throw core::Error("Post \"" + url + "\": " + ctx.err());
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    throw core::Error("Post \"" + url + "\": " + text);
  }
  return {status, std::move(sink.body)};
}

}  // namespace qorvan::einvoice
