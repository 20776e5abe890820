#pragma once
// In-process claims on a key (a document, a branch's ZATCA chain): one
// holder at a time, the others wait within their context.
#include <optional>
#include <string>

#include "core/context.hpp"

namespace qorvan::einvoice {

class Claim {
 public:
  Claim() = default;
  explicit Claim(std::string key) : key_(std::move(key)) {}
  Claim(Claim&& o) noexcept : key_(std::move(o.key_)) { o.key_.clear(); }
  Claim& operator=(Claim&& o) noexcept;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() { release(); }
  void release();

 private:
  std::string key_;
};

// Waits until the key is free, or nothing when the context ends first.
std::optional<Claim> claimKey(const core::Context& ctx, const std::string& key);

}  // namespace qorvan::einvoice
