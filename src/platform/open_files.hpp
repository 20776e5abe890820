#pragma once
// The process's limit of open files. Each idle client connection and each
// database attachment holds descriptors, so the server takes all the system
// lets it have instead of the usual soft default of 1,024.
#include <cstdint>
#include <string>

namespace qorvan::platform {

struct OpenFileLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;  // UINT64_MAX: unlimited
};

// The current soft and hard limits; throws core::Error when they cannot be read.
OpenFileLimit openFileLimit();

// Raises the soft limit to the hard limit (capped where the system caps it)
// and returns the limits in force afterwards. Throws core::Error when they
// cannot be set.
OpenFileLimit raiseOpenFileLimit();

}  // namespace qorvan::platform
