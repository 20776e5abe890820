#pragma once
// One HTTP POST (libcurl, one handle per exchange, TLS checks on) for the
// outside services the server calls. Header values may hold secrets:
// nothing here logs, and no error text repeats a header. Redirects are
// followed only when asked, over http(s), and the secret header goes only
// to the scheme, host and port first called.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"

namespace qorvan::platform {

struct HttpPostRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Sent only to the first address's scheme, host and port ("Name: value");
  // empty for none.
  std::string secretHeader;
  std::string_view body;
  std::chrono::milliseconds timeout{30000};  // the whole exchange, redirects included
  size_t maxBodyBytes = 2048;
  int maxRedirects = 0;
};

struct HttpPostOutcome {
  enum class Kind {
    Reply,      // an answer came: status and the body's first bytes
    Transport,  // no answer (no listener, time-out, context ended)
    Unbuilt,    // the request could not be made (bad address, no handle)
  };
  Kind kind = Kind::Transport;
  long status = 0;
  std::string body;
  std::string error;  // for Transport and Unbuilt: "Post \"<url>\": <text>"
};

// Never throws for the exchange itself.
HttpPostOutcome httpPostExchange(const core::Context& ctx, const HttpPostRequest& req);

}  // namespace qorvan::platform
