/*
 * Reads a credentials file into trimmed text fields. The file text is checked for nesting depth,
 * parsed, matched against a small member table and then tidied; the environment gets a default,
 * and one key member can stand in for the other.
 */
#include "einvoice/zatca_csid.hpp"

#include <nlohmann/json.hpp>

#include "core/env.hpp"
#include "core/error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "einvoice/der.hpp"
#include "einvoice/zatca_key.hpp"

namespace qorvan::einvoice {

std::string ZatcaCsidCredentials::privateKeyMaterial() const {
  auto pem = core::trim_space(PrivateKeyPEM);
  if (!pem.empty()) return std::string(pem);
  return core::env::trimmed("QORVAN_ZATCA_PRIVATE_KEY_PATH");
}

ZatcaCsidCredentials LoadZatcaCsid(const std::string& path) {
  std::string text = readZatcaFile(path);
  // The raw text holds the secret, so it is wiped on leaving, by return or by throw.
  der::WipeOnExit wipe(text);
  if (!core::jsonNestingWithin(text)) throw core::errorf("csid {}: JSON nested too deeply", path);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own text quotes what it last read, which may be the
    // secret: only the position leaves here.
    throw core::errorf("csid {}: invalid JSON at byte {}", path, e.byte);
  }
  ZatcaCsidCredentials c;
  // A document that is just null passes too and counts as one with no members.
  if (j.is_object()) {
    struct Member {
      std::string_view name;
      std::string* field;
    };
    const Member members[] = {{"binarysecuritytoken", &c.BinarySecurityToken},
                              {"secret", &c.Secret},
                              {"environment", &c.Environment},
                              {"privatekeypem", &c.PrivateKeyPEM},
                              {"privatekey", &c.PrivateKey}};
    for (auto& [key, value] : j.items()) {
      std::string lower = core::ascii_lower(key);
      for (const auto& m : members) {
        if (lower != m.name) continue;
        // A null counts as not given. Keys are visited in sorted order, so of "Secret" and
        // "secret" the second, in lower case, wins.
        if (value.is_null()) break;
        if (!value.is_string()) throw core::errorf("csid {}: member {} is not a text", path, m.name);
        *m.field = value.get<std::string>();
      }
    }
  } else if (!j.is_null()) {
    throw core::errorf("csid {}: not a JSON object", path);
  }
  auto trimIn = [](std::string& s) { s = std::string(core::trim_space(s)); };
  trimIn(c.BinarySecurityToken);
  trimIn(c.Secret);
  trimIn(c.PrivateKeyPEM);
  trimIn(c.PrivateKey);
  // Done after trimming, so a PrivateKeyPEM of white space alone also gives way to PrivateKey.
  if (c.PrivateKeyPEM.empty()) c.PrivateKeyPEM = c.PrivateKey;
  c.Environment = core::ascii_lower(core::trim_space(c.Environment));
  if (c.Environment.empty()) c.Environment = "sandbox";
  return c;
}

}  // namespace qorvan::einvoice
