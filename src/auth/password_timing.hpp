#pragma once
// Sign-in answers an unknown or unusable user name in the time a wrong
// password takes: one bcrypt comparison against a hash of a random password
// made once per process (nobody knows it, nothing is built in).
#include <string_view>

namespace qorvan::auth {

// Makes the hash now rather than on the first refused sign-in.
void prepareDummyPasswordHash();
// One comparison against that hash; it never matches.
void spendPasswordComparison(std::string_view password);

}  // namespace qorvan::auth
