#pragma once
// A count of the schema changes that may remove objects or replace the data
// (a DROP, a restore, an object found missing, forgetEnsures), kept by the
// schema cache: what a routine remembers of the rows themselves holds while
// it reads the same count.
#include <cstdint>

namespace qorvan::db {

uint64_t schemaRemovalGeneration() noexcept;

}  // namespace qorvan::db
