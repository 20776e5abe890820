#pragma once
// Where the ETA signing files may lie. A branch names its signing
// certificate by a path that the e-invoice engine later opens with the
// server's rights, so the path is confined to one folder: the branch write
// checks it and the reader resolves it with the same function.
#include <string>
#include <string_view>

namespace qorvan::setup {

inline constexpr std::string_view kEtaCertDirEnv = "QORVAN_ETA_CERT_DIR";
inline constexpr std::string_view ErrInvalidCertificatePath = "invalidCertificatePath";

// QORVAN_ETA_CERT_DIR (trimmed; a relative one against the working folder),
// else "certs" in the installation's system folder; resolved as the file
// system resolves it. "" when it cannot be found.
std::string etaCertificateFolder();

// The file a certificate path names: a relative name is taken inside the
// folder; "..", links and a missing tail resolved. Throws the coded
// "invalidCertificatePath" when the file does not lie inside the folder
// (or there is no folder). value must not be blank.
std::string resolveEtaCertificatePath(std::string_view value);

}  // namespace qorvan::setup
