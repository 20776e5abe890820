/*
 * Sends a POST with libcurl and follows redirects itself, with a fresh handle for each hop. All
 * hops share one time limit, shortened by the context's deadline if that comes first, and the
 * context can also stop a running transfer. The outcome is a reply with status and body, a request
 * that could not be built, or a transport failure.
 */
#include "platform/http_post.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace qorvan::platform {
namespace {

// libcurl's global setup has to be done before the first handle, and call_once keeps concurrent
// first requests from running it twice.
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
  // The body never grows past the limit, so this cannot wrap below zero. With a limit of 10, 8
  // bytes held and 5 arriving, 2 are kept and the transfer stops; a body of exactly 10 bytes ends
  // normally.
  size_t room = s->limit - s->body.size();
  s->body.append(data, std::min(room, len));
  if (len > room) {
    // Enough read: stop the transfer; what we have is the body.
    s->full = true;
    return 0;
  }
  return len;
}

// A nonzero answer makes curl abort with CURLE_ABORTED_BY_CALLBACK, which is how a cancelled
// context ends a transfer under way.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const core::Context*>(user)->done() ? 1 : 0;
}

// Two URLs that could not be read may compare equal, so a comparison has to look at ok as well.
struct Origin {
  std::string scheme, host, port;
  bool ok = false;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Filling in the default port makes an https URL without a port equal to the same host with port
// 443. Scheme and host are lower-cased because their letter case carries no meaning.
Origin originOf(const std::string& url) {
  Origin o;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return o;
  auto part = [&](CURLUPart p, unsigned flags, std::string& out) {
    char* v = nullptr;
    if (curl_url_get(u.get(), p, &v, flags) != CURLUE_OK) return false;
    out = v;
    curl_free(v);
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, o.scheme) || !part(CURLUPART_HOST, 0, o.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port))
    return o;
  for (auto& ch : o.scheme) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  for (auto& ch : o.host) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  o.ok = true;
  return o;
}

bool webScheme(const Origin& o) { return o.ok && (o.scheme == "http" || o.scheme == "https"); }

}  // namespace

HttpPostOutcome httpPostExchange(const core::Context& ctx, const HttpPostRequest& req) {
  globalInit();
  HttpPostOutcome out;
  auto fail = [&](HttpPostOutcome::Kind kind, const std::string& url, const std::string& text) {
    out.kind = kind;
    out.error = "Post \"" + url + "\": " + text;
    return out;
  };
  if (ctx.done()) return fail(HttpPostOutcome::Kind::Transport, req.url, ctx.err());
  const auto until = std::chrono::steady_clock::now() + req.timeout;
  const Origin first = originOf(req.url);

  std::string url = req.url;
  bool post = true;
  for (int hop = 0;; ++hop) {
    // Worked out anew for each hop: with a timeout of 10 seconds and 4 spent on the first hop, the
    // second gets 6.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (auto dl = ctx.deadline()) {
      left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(*dl - core::Context::Clock::now()));
    }
    if (left.count() <= 0) return fail(HttpPostOutcome::Kind::Transport, url, "timed out");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return fail(HttpPostOutcome::Kind::Unbuilt, url, "http client could not be created");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
    std::vector<std::string> headers = req.headers;
    // The secret only where it was meant to go.
    if (!req.secretHeader.empty() && originOf(url) == first && first.ok) headers.push_back(req.secretHeader);
    for (const auto& hd : headers) {
      curl_slist* next = curl_slist_append(list.get(), hd.c_str());
      if (!next) return fail(HttpPostOutcome::Kind::Unbuilt, url, "http request could not be built");
      // Append returns the head of the list, from the second header on the pointer already held.
      // Without the release, reset would free the list just extended.
      list.release();
      list.reset(next);
    }
    Sink sink{.limit = req.maxBodyBytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are handled below instead, where each hop decides anew on the method and on
    // sending the secret header.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (post) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // curl does not copy these bytes; they stay valid because req outlives the transfer.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // curl takes 0 as no time limit, hence at least 1.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max<int64_t>(1, left.count())));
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
    // Once a status has arrived, a transfer cut short by the body limit or a broken connection
    // still counts as a reply with what was read. A cancel or a timeout does not.
    bool gotReply = status > 0 && (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.full) ||
                                   (rc != CURLE_ABORTED_BY_CALLBACK && rc != CURLE_OPERATION_TIMEDOUT));
    if (rc != CURLE_OK && !gotReply) {
      if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.done()) return fail(HttpPostOutcome::Kind::Transport, url, ctx.err());
      std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      const bool unbuilt = rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_FAILED_INIT;
      return fail(unbuilt ? HttpPostOutcome::Kind::Unbuilt : HttpPostOutcome::Kind::Transport, url, text);
    }
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    // When the hops are used up, or the target is missing or not http or https, the redirect
    // itself is returned as the reply. With maxRedirects at 0 that is the first one.
    if (redirect && hop < req.maxRedirects && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location && webScheme(originOf(location))) {
      // The text belongs to the handle, which is freed at the end of this pass, so it is copied
      // first.
      url = location;
      // 307 and 308 keep the method and body; the others turn into a GET.
      if (status != 307 && status != 308) post = false;
      continue;
    }
    out.kind = HttpPostOutcome::Kind::Reply;
    out.status = status;
    out.body = std::move(sink.body);
    return out;
  }
}

}  // namespace qorvan::platform
