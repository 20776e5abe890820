#pragma once
// The application-wide stages and the per-route request limiter.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "http/request.hpp"

namespace qorvan::http {

// Answers a panic of the rest of the chain (any exception that is not a
// core::Error) with 500 and the error reply, after logging
// "panic recovered: %v\n%s". Returned errors (core::Error) pass through.
Handler RecoverJSON();

// Sets Server-Timing "app;dur=N" and logs slow requests. The threshold comes
// from QORVAN_SLOW_REQUEST_MS, read once here.
Handler RequestTiming();
// The same with the time source given (tests).
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
Handler RequestTiming(SteadyNow now);
// The threshold that RequestTiming would use now: the variable, trimmed, as
// a positive base-10 int64; 500 otherwise.
int64_t slow_request_threshold_ms();

// Answers 400 "dataError" for a request whose path, query or JSON body holds
// text that is not UTF-8: no handler (and no statement) sees it.
Handler RefuseInvalidText();

// The eleven fixed security headers, set before the route runs.
Handler SecurityHeaders();

// The CORS stage over the allowed-origins setting ("*" or a comma-separated
// list, entries scheme://host[:port] or scheme://*.domain). Throws core::Error
// naming the first invalid entry.
Handler CORS(std::string_view allow_origins);

// Per-route limiter: at most max requests per client address in a window
// that starts at the address's first request. Each call has its own table.
Handler RateLimit(int max, std::chrono::seconds window);
// Whole seconds of a monotonic clock (tests inject their own).
using SecondsClock = std::function<int64_t()>;
Handler RateLimit(int max, std::chrono::seconds window, SecondsClock clock);

}  // namespace qorvan::http
