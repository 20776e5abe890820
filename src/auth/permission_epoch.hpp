#pragma once
// The permissions epoch: a process-wide counter raised after every change of
// permissions, sent to clients as "<boot id>.<counter>". A session whose
// epoch differs from the counter reloads its profile.
#include <cstdint>
#include <string>

namespace qorvan::auth::permissionepoch {

uint64_t Current();
void Bump();
// 16 lower-case hex digits drawn once per process.
const std::string& BootID();
std::string HeaderValue();

}  // namespace qorvan::auth::permissionepoch
