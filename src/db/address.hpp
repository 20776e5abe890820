#pragma once
// The database address "user:password@host/path", read as the authority and
// path of a URL: the password and the path are percent-decoded, the port is
// 3050 when none is given, and "/C:/x" loses the "/" before the drive letter.
#include <cstdint>
#include <string>
#include <string_view>

namespace qorvan::db {

struct Address {
  std::string user;
  std::string password;
  std::string host;  // without the brackets of an IPv6 address
  uint16_t port = 3050;
  std::string path;

  // Throws core::Error for a text that is no address; the error text never
  // holds the password.
  static Address parse(std::string_view dsn);

  // Firebird's "host/port:path" (IPv6 hosts in brackets) for TCP.
  std::string remote_target() const;
};

// Texts that show an address mask its password with
// core::firebird::MaskDSNPassword (core/dsn.hpp).

}  // namespace qorvan::db
