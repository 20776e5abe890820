#pragma once
// One HTTP exchange with a tax authority's service (the platform's client:
// one handle per exchange, TLS checks on, no redirects). Header values may
// hold secrets; nothing here logs, and error texts never repeat a header.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"

namespace qorvan::einvoice {

struct HttpReply {
  long Status = 0;
  std::string Body;  // at most the limit's first bytes
};

// POSTs body to url within timeout and the context. Throws core::Error
// with the transport's text when no reply arrives (no listener, time-out,
// context ended).
// Standard base64 of the bytes of a text (Basic credentials, bodies).
std::string base64Text(std::string_view s);
// The trimmed text cut to its first n bytes, as the result details are.
std::string cutTrimmed(std::string_view s, size_t n);

HttpReply httpPost(const core::Context& ctx, const std::string& url, const std::vector<std::string>& headers,
                   std::string_view body, std::chrono::milliseconds timeout, size_t maxBodyBytes);

}  // namespace qorvan::einvoice
