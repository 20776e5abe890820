#pragma once
// Plain HTTP to the report engine's daemon on the loopback address (libcurl,
// no redirects, no proxy).
#include <chrono>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace qorvan::printing::reportengine {

struct LoopbackReply {
  long status = 0;
  std::string body;
};

// No reply arrived (refused, reset, time-out, context ended).
class NoReplyError : public core::Error {
 public:
  using core::Error::Error;
  QORVAN_ERROR_CLONE(NoReplyError)
};

// A reply arrived but its body could not be read to the end.
class BodyReadError : public core::Error {
 public:
  using core::Error::Error;
  QORVAN_ERROR_CLONE(BodyReadError)
};

// method "GET" or "POST"; a zero timeout means the context's alone.
LoopbackReply loopbackRequest(const core::Context& ctx, std::string_view method, const std::string& url,
                              std::string_view contentType, std::string_view body, std::chrono::milliseconds timeout);

}  // namespace qorvan::printing::reportengine
