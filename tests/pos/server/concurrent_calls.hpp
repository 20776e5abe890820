#pragma once
// Two requests sent at once, and a reply as the race tests compare it.
#include <string>
#include <thread>
#include <utility>

#include "support/http_call.hpp"

namespace qorvan::testsupport {

template <typename A, typename B>
std::pair<Reply, Reply> together(A&& a, B&& b) {
  Reply ra, rb;
  std::thread ta([&] { ra = a(); });
  std::thread tb([&] { rb = b(); });
  ta.join();
  tb.join();
  return {std::move(ra), std::move(rb)};
}

// "200", or "409 registerInUse": the status with the refusal's message.
inline std::string outcome(const Reply& r) {
  return r.status < 300 ? std::to_string(r.status) : std::to_string(r.status) + " " + r.json().value("message", "");
}

}  // namespace qorvan::testsupport
