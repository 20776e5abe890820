#pragma once
// The ZATCA CSID file: the certificate the authority issued, its secret and
// optionally the private key, as a JSON object.
#include <string>

namespace qorvan::einvoice {

struct ZatcaCsidCredentials {
  std::string BinarySecurityToken;
  std::string Secret;
  std::string Environment;  // lower case; "sandbox" when not given
  std::string PrivateKeyPEM;
  std::string PrivateKey;

  // The key text, or else the trimmed QORVAN_ZATCA_PRIVATE_KEY_PATH.
  std::string privateKeyMaterial() const;
};

// Members matched in any letter case, others ignored, all optional. Throws
// core::Error for a file that cannot be read, is no JSON object, or has a
// member that is not a text; the texts never quote the file's content.
ZatcaCsidCredentials LoadZatcaCsid(const std::string& path);

}  // namespace qorvan::einvoice
