/*
 * Raises the error for unsigned integers above the int64 maximum.
 */
#include "db/value.hpp"

#include "core/error.hpp"

namespace qorvan::db {

void Value::throw_out_of_range() { throw core::Error("integer parameter is out of the range of BIGINT"); }

}  // namespace qorvan::db
