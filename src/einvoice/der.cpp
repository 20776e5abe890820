/*
 * Walks DER by cutting one element at a time off the front of a view, and turns integers, object
 * identifiers, PEM and base64 into usable values. The typed readers go through expect, which goes
 * through readASN1, so the length checks sit in one place. Elements are views into the caller's
 * buffer, which must outlive them.
 */
#include "einvoice/der.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "core/error.hpp"
#include "security/crypto.hpp"

namespace qorvan::einvoice::der {

// in is moved forward only at the end, so a throw leaves it where it was.
Element readASN1(View& in) {
  if (in.size() < 2) throw core::Error("asn1: truncated element");
  Element e;
  e.tag = in[0];
  if ((e.tag & 0x1f) == 0x1f) throw core::Error("asn1: multi-byte tag not supported");
  size_t pos = 2;
  size_t len = in[1];
  // Long form: the low seven bits count the length bytes that follow. 82 01 00 gives n = 2 and len
  // = 256.
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0) throw core::Error("asn1: indefinite length not allowed");
    if (n > 4) throw core::Error("asn1: length too large");
    if (in.size() < 2 + n) throw core::Error("asn1: truncated length");
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | in[2 + i];
    // DER allows one encoding per length: 81 7f is refused because 127 fits the short form, 82 00
    // 80 because of its leading zero byte.
    if (len < 0x80 || (n > 1 && in[2] == 0)) throw core::Error("asn1: non-minimal length");
    pos += n;
  }
  // pos never exceeds in.size() here, so the subtraction cannot wrap, while pos + len might on a
  // narrow size_t.
  if (len > in.size() - pos) throw core::Error("asn1: data truncated");
  e.whole = in.subspan(0, pos + len);
  e.content = in.subspan(pos, len);
  in = in.subspan(pos + len);
  return e;
}

Element expect(View& in, uint8_t tag, std::string_view what) {
  Element e = readASN1(in);
  if (e.tag != tag) throw core::errorf("asn1: structure error: {} has tag 0x{:02x}", what, e.tag);
  return e;
}

std::string readASN1BigInt(View& in) {
  Element e = expect(in, kInteger, "integer");
  if (e.content.empty()) throw core::Error("asn1: empty integer");
  Bytes mag(e.content.begin(), e.content.end());
  bool negative = (mag[0] & 0x80) != 0;
  if (negative) {
    // Two's complement: invert and add one for the magnitude.
    for (auto& b : mag) b = uint8_t(~b);
    // The carry moves left only while a byte wraps to zero: ff inverts to 00 and becomes 01, read
    // as -1.
    for (size_t i = mag.size(); i-- > 0;) {
      if (++mag[i] != 0) break;
    }
  }
  std::string digits;
  auto nonzero = [&] { return std::any_of(mag.begin(), mag.end(), [](uint8_t b) { return b != 0; }); };
  // Long division of the whole number by ten, one digit per round, lowest first. 01 00 leaves 6,
  // then 5, then 2, and reversed reads 256.
  while (nonzero()) {
    unsigned rem = 0;
    for (auto& b : mag) {
      unsigned cur = (rem << 8) | b;
      b = uint8_t(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(char('0' + rem));
  }
  if (digits.empty()) digits = "0";
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string oidText(View content) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (uint8_t b : content) {
    v = (v << 7) | (b & 0x7f);
    if (b & 0x80) continue;
    if (first) {
      // The first value packs two arcs as 40 * a + b, with a at most 2: 2a is 42 and gives 1.2, 55
      // is 85 and gives 2.5.
      uint64_t a = v < 80 ? v / 40 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

void cleanse(void* data, size_t size) { OPENSSL_cleanse(data, size); }

std::optional<Bytes> decodeBase64(std::string_view text, std::string* why) {
  if (auto b = security::base64_decode(text)) return b;
  if (why) {
    size_t at = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
      // "=" passes only in the last two places. If every character is legal but the length or
      // padding is wrong, the position reported is the text's length.
      if (!ok && !(c == '=' && i + 2 >= text.size())) {
        at = i;
        break;
      }
    }
    *why = "illegal base64 data at input byte " + std::to_string(at);
  }
  return std::nullopt;
}

std::optional<PemBlock> firstPemBlock(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  size_t from = 0;
  while (true) {
    size_t b = text.find(kBegin, from);
    if (b == std::string_view::npos) return std::nullopt;
    size_t typeStart = b + kBegin.size();
    size_t typeEnd = text.find(kDashes, typeStart);
    if (typeEnd == std::string_view::npos) return std::nullopt;
    std::string type(text.substr(typeStart, typeEnd - typeStart));
    // Each retry resumes just after this BEGIN mark, so the loop always advances and a broken
    // block does not hide a later good one.
    from = typeStart;
    if (type.find('\n') != std::string::npos) continue;
    std::string end = "-----END " + type + "-----";
    size_t bodyStart = typeEnd + kDashes.size();
    size_t e = text.find(end, bodyStart);
    if (e == std::string_view::npos) continue;
    std::string_view body = text.substr(bodyStart, e - bodyStart);
    // Header lines ("Proc-Type: ...") carry a colon; the base64 lines never do.
    std::string b64;
    size_t pos = 0;
    while (pos <= body.size()) {
      size_t nl = body.find('\n', pos);
      std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      if (line.find(':') == std::string_view::npos) {
        for (char c : line) {
          if (c != ' ' && c != '\t' && c != '\r') b64.push_back(c);
        }
      }
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    auto bytes = security::base64_decode(b64);
    if (!bytes) continue;
    return PemBlock{std::move(type), std::move(*bytes)};
  }
}

}  // namespace qorvan::einvoice::der
