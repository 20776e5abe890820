#pragma once
// Errors of the store and its engine. What they mean for the reply is data
// of the error: a failure (500), a value the store cannot hold (400
// "dataError") or a row another transaction holds (409 "recordLocked").
// Their text never leaves the server: the reply says at most fault_detail.
#include <string>

#include "core/error.hpp"

namespace qorvan::core {

class StoreFault {
 public:
  enum class Kind : unsigned char { Failure, Data, Locked };
  virtual ~StoreFault() = default;
  virtual Kind fault_kind() const noexcept = 0;
  // What a reply may say of a failure (the engine's error number), or "".
  virtual std::string fault_detail() const { return {}; }
};

// A value the store cannot hold (a text longer than its column, a number
// beyond its type, text that is not UTF-8): its text is for the log only.
class DataFault : public Error, public StoreFault {
 public:
  explicit DataFault(std::string text) : Error(std::move(text)) {}
  QORVAN_ERROR_CLONE(DataFault)
  Kind fault_kind() const noexcept override { return Kind::Data; }
};

// The first fault of the store along err's chain, or nullptr.
inline const StoreFault* find_store_fault(const std::exception& err) noexcept {
  if (auto* f = dynamic_cast<const StoreFault*>(&err)) return f;
  const auto* e = dynamic_cast<const Error*>(&err);
  for (const Error* c = e ? e->cause().get() : nullptr; c; c = c->cause().get()) {
    if (auto* f = dynamic_cast<const StoreFault*>(c)) return f;
  }
  return nullptr;
}

}  // namespace qorvan::core
