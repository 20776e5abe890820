#pragma once
// ETA signing material for the tests: a fresh RSA key with its self-signed
// certificate, as PEM and as PKCS#12 files.
#include "material.hpp"

namespace qorvan::einvoice::testing {

struct RSAMaterial {
  std::filesystem::path key, cert, pem, p12;  // pem: certificate then key
  std::string password;
};

inline RSAMaterial makeRSAMaterial(const TempDir& dir, const std::string& name) {
  RSAMaterial m{dir / (name + "_key.pem"), dir / (name + "_cert.pem"), dir / (name + ".pem"), dir / (name + ".P12"),
                "p12-pass-" + name};
  run("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '/C=EG/O=Nile Trading/CN=" + name +
      "' -keyout " + m.key.string() + " -out " + m.cert.string());
  writeFile(m.pem, readFile(m.cert) + readFile(m.key));
  run("QORVAN_TEST_P12_PASS='" + m.password + "' openssl pkcs12 -export -inkey " + m.key.string() + " -in " +
      m.cert.string() + " -passout env:QORVAN_TEST_P12_PASS -out " + m.p12.string());
  return m;
}

}  // namespace qorvan::einvoice::testing
