#pragma once
// The little of ASN.1 DER and PEM that certificates and private keys need.
// Error texts never quote the bytes they refuse: the input may be a key.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvan::einvoice::der {

using Bytes = std::vector<uint8_t>;
using View = std::span<const uint8_t>;

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;

struct Element {
  uint8_t tag = 0;
  View whole;  // tag, length and content
  View content;
};

// Reads one element from the front of in and returns it; in becomes the
// rest. Throws core::Error for a truncated element, an indefinite or
// oversized length, or a multi-byte tag.
Element readASN1(View& in);
// Reads one element and requires its tag.
Element expect(View& in, uint8_t tag, std::string_view what);
// Reads one INTEGER and returns it in decimal, "-" first when negative.
std::string readASN1BigInt(View& in);
// The dotted decimal form of an OBJECT IDENTIFIER's content.
std::string oidText(View content);

struct PemBlock {
  std::string type;
  Bytes bytes;
};
// The first PEM block of the text, or nothing when none decodes.
std::optional<PemBlock> firstPemBlock(std::string_view text);

// Clears a buffer that held key material when it goes out of scope.
void cleanse(void* data, size_t size);
template <typename Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& b) : b_(b) {}
  ~WipeOnExit() { cleanse(b_.data(), b_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Buffer& b_;
};

// Strict standard base64; on failure why, in words ("illegal base64 data at
// input byte 12").
std::optional<Bytes> decodeBase64(std::string_view text, std::string* why = nullptr);

}  // namespace qorvan::einvoice::der
