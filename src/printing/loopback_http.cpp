/*
 * Sends one blocking HTTP request through libcurl and collects the whole body in memory. The
 * context is checked before the start and again during the transfer through a progress callback.
 * Failures are sorted into two error types by whether a status had arrived.
 */
#include "printing/loopback_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace qorvan::printing::reportengine {
namespace {

void globalInit() {
  // libcurl's global set-up must run before the first handle is made, and call_once keeps
  // concurrent first requests from racing on it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A body may come in several pieces, so each is appended. Returning any other count would make
// libcurl abort the transfer.
size_t onData(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const core::Context*>(user)->done() ? 1 : 0;
}

}  // namespace

LoopbackReply loopbackRequest(const core::Context& ctx, std::string_view method, const std::string& url,
                              std::string_view contentType, std::string_view body, std::chrono::milliseconds timeout) {
  globalInit();
  const std::string what = std::string(method == "GET" ? "Get" : "Post") + " \"" + url + "\": ";
  if (ctx.done()) throw NoReplyError(what + ctx.err());
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) throw NoReplyError(what + "http client could not be created");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  // No "Expect: 100-continue" round trip for larger bodies.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  if (!contentType.empty() && list) {
    curl_slist* more = curl_slist_append(list, ("Content-Type: " + std::string(contentType)).c_str());
    // A failed append returns null and leaves the old list intact, so the list is kept and can
    // still be freed.
    if (more) list = more;
  }
  headers.reset(list);
  LoopbackReply reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  // An empty string also turns off proxies set in the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so body must outlive the transfer. The explicit size
    // allows zero bytes and a view without a terminator.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  // The progress callback is called only with this switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  // An HTTP status such as 500 also returns here; only transport failures go on.
  if (rc == CURLE_OK) return reply;
  std::string text = rc == CURLE_ABORTED_BY_CALLBACK && ctx.done() ? ctx.err()
                     : errbuf[0]                                   ? std::string(errbuf)
                                                                   : std::string(curl_easy_strerror(rc));
  // A status line came: the reply is there, its body is not.
  if (reply.status > 0 && rc != CURLE_ABORTED_BY_CALLBACK && rc != CURLE_OPERATION_TIMEDOUT) {
    throw BodyReadError(what + text);
  }
  throw NoReplyError(what + text);
}

}  // namespace qorvan::printing::reportengine
