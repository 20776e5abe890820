#pragma once
// Small cryptographic building blocks over OpenSSL and the kernel's random
// source. Byte strings travel as std::string_view (texts, raw bytes alike) or
// as spans of bytes; results are fresh values.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvan::security {

using Bytes = std::vector<uint8_t>;
using Bytes32 = std::array<uint8_t, 32>;

// n bytes from the operating system's cryptographically secure source. Safe
// from any thread. Throws core::Error when the source fails.
Bytes random_bytes(size_t n);

// Lower-case hexadecimal, high nibble first.
std::string hex_encode(std::span<const uint8_t> data);
std::string hex_encode(std::string_view data);

Bytes32 sha256(std::string_view data);
Bytes32 sha256(std::span<const uint8_t> data);

Bytes32 hmac_sha256(std::span<const uint8_t> key, std::string_view data);
Bytes32 hmac_sha256(std::string_view key, std::string_view data);

// Compares in time that depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);
bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Standard alphabet with "=" padding. Decoding is strict: a length that is
// not a multiple of 4, a character outside the alphabet or misplaced padding
// gives nothing.
std::string base64_encode(std::span<const uint8_t> data);
std::optional<Bytes> base64_decode(std::string_view text);
// URL-safe alphabet ("-" and "_"), no padding.
std::string base64url_raw_encode(std::span<const uint8_t> data);

// AES-256-GCM with a 12-byte nonce and no additional data. seal returns the
// ciphertext followed by the 16-byte tag; open returns nothing when the tag
// does not match (another key, damaged or shortened input).
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
Bytes aes256gcm_seal(const Bytes32& key, std::span<const uint8_t> nonce, std::string_view plaintext);
std::optional<std::string> aes256gcm_open(const Bytes32& key, std::span<const uint8_t> nonce,
                                          std::span<const uint8_t> sealed);

// HMAC-SHA256 of the label's bytes keyed with the secret's bytes. Never
// fails and does not trim: callers pass a trimmed, non-empty secret.
Bytes32 deriveKey(std::string_view secret, std::string_view label);

}  // namespace qorvan::security
