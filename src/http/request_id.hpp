#pragma once
// The id a request is followed by: every log line written while it is served
// carries it, and its reply sends it back in X-Request-Id (and in a second
// Server-Timing entry where the reply has one).
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "http/request.hpp"

namespace qorvan::http {

// A client's own id is taken up to this length (the log keeps as many).
inline constexpr size_t kMaxRequestIdLength = core::kMaxLogRequestIdLength;

// Whether a client's X-Request-Id is taken as it is: 1 to 64 characters,
// each a letter, a digit, '-', '_' or '.' (nothing that could forge or split
// a log line or a header).
bool acceptableRequestId(std::string_view id);

// The client's X-Request-Id when acceptable, else a new id.
std::string requestIdOf(const Request& req);

// A new id: 16 lower-case hexadecimal digits.
std::string newRequestId();

// Sends the id in the reply: X-Request-Id, and a Server-Timing entry
// `req;desc="<id>"` beside the one the timing stage set, when it set one.
void sendRequestId(Response& res, const std::string& id);

}  // namespace qorvan::http
