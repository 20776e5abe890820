#pragma once
// The ledger's writes and lists read their requests with the shared reader.
#include "core/text.hpp"
#include "handler/request_input.hpp"

namespace qorvan::ledger {

using handler::answeringFailuresWith;
using handler::containingSQL;
using handler::fail;
using handler::failCodeExists;
using handler::failInvalidID;
using handler::failNoRows;
using handler::fitsIntegerColumn;
using handler::positiveID;
using handler::readBool;
using handler::readDecimal;
using handler::readInt;
using handler::readNumber;
using handler::readText;
using core::text::trimmed;
using handler::writerID;
namespace detail {
using handler::detail::StepFailure;
}  // namespace detail

}  // namespace qorvan::ledger
