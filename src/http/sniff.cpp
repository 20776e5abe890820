/*
 * Guesses a content type from leading bytes, with one function for content of unknown kind and a
 * narrower one for pictures. The general path cuts the input to the sniffing window, then tries
 * HTML tags, the table of masked byte patterns, RAR, MP4 and WebM, and the first hit wins. When
 * nothing hits, a scan for binary bytes decides between plain text and an octet stream. The code
 * keeps no state between calls apart from constant tables, so calls may come in any order.
 */
#include "http/sniff.hpp"

#include <array>
#include <cstdint>

namespace qorvan::http {
namespace {

using Bytes = std::string_view;

bool isWhitespaceByte(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, since text may hold
// them. Bytes from 0x80 up are not binary either, so UTF-8 text passes.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A pattern with its mask: a byte matches when (byte & mask) == pattern.
// An empty mask means all bits count.
struct Pattern {
  // Both views point at string literals and own nothing. A mask that is not empty must be at least
  // as long as the pattern, because matches() reads the two at the same index.
  Bytes pattern;
  Bytes mask;
  bool skipWhitespace = false;
  std::string_view type;
};

// The skipping loop stops at the end of the data, so s never exceeds data.size() and the
// subtraction below cannot wrap. Only the data byte is masked: a pattern bit outside its mask must
// be zero, or the entry could never match.
bool matches(Bytes data, const Pattern& p) {
  std::size_t s = 0;
  if (p.skipWhitespace) {
    while (s < data.size() && isWhitespaceByte(static_cast<unsigned char>(data[s]))) ++s;
  }
  if (data.size() - s < p.pattern.size()) return false;
  for (std::size_t i = 0; i < p.pattern.size(); ++i) {
    unsigned char m = p.mask.empty() ? 0xFF : static_cast<unsigned char>(p.mask[i]);
    if ((static_cast<unsigned char>(data[s + i]) & m) != static_cast<unsigned char>(p.pattern[i])) return false;
  }
  return true;
}

using namespace std::string_view_literals;

// An HTML tag opening in any letter case, then a tag-terminating byte (a
// space or '>').
struct HtmlTag {
  Bytes tag;
};
// The tags must be written in upper case, because isHtml() folds only the data and compares it
// with these bytes as they stand.
constexpr std::array<HtmlTag, 17> kHtmlTags{{{"<!DOCTYPE HTML"},
                                             {"<HTML"},
                                             {"<HEAD"},
                                             {"<SCRIPT"},
                                             {"<IFRAME"},
                                             {"<H1"},
                                             {"<DIV"},
                                             {"<FONT"},
                                             {"<TABLE"},
                                             {"<A"},
                                             {"<STYLE"},
                                             {"<TITLE"},
                                             {"<B"},
                                             {"<BODY"},
                                             {"<BR"},
                                             {"<P"},
                                             {"<!--"}}};

// Leading whitespace is dropped first, so "\n <b>" is tested as "<b>".
bool isHtml(Bytes data) {
  std::size_t s = 0;
  while (s < data.size() && isWhitespaceByte(static_cast<unsigned char>(data[s]))) ++s;
  data.remove_prefix(s);
  for (const auto& t : kHtmlTags) {
    // The extra byte is the terminator read after the loop, so a bare "<p" at the end of the data
    // is not HTML.
    if (data.size() < t.tag.size() + 1) continue;
    bool ok = true;
    for (std::size_t i = 0; ok && i < t.tag.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      ok = c == static_cast<unsigned char>(t.tag[i]);
    }
    // The terminator keeps short tags from claiming longer words: "<body>" fits "<B" but is
    // followed by 'o', so that entry fails and "<BODY" matches later.
    unsigned char end = static_cast<unsigned char>(data[t.tag.size()]);
    if (ok && (end == 0x20 || end == 0x3E)) return true;
  }
  return false;
}

// The patterns after the HTML tags, in the order the rules try them.
const std::array<Pattern, 22>& patterns() {
  // The sv suffix keeps the zero bytes inside a literal, where a conversion from a plain C string
  // would stop at the first one. In the RIFF and FORM entries, four zero mask bytes over four zero
  // pattern bytes let the size field hold anything, and the bytes after it tell the formats apart.
  static const std::array<Pattern, 22> p{{
      {"<?xml"sv, {}, true, "text/xml; charset=utf-8"},
      {"%PDF-"sv, {}, false, "application/pdf"},
      {"%!PS-Adobe-"sv, {}, false, "application/postscript"},
      {"\xFE\xFF"sv, {}, false, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, {}, false, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, {}, false, "text/plain; charset=utf-8"},
      // Images.
      {"\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
      {"BM"sv, {}, false, "image/bmp"},
      {"GIF87a"sv, {}, false, "image/gif"},
      {"GIF89a"sv, {}, false, "image/gif"},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, "image/webp"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, false, "image/png"},
      {"\xFF\xD8\xFF"sv, {}, false, "image/jpeg"},
      // Audio and video.
      {"FORM\x00\x00\x00\x00"
       "AIFF"sv,
       "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"},
      {"ID3"sv, {}, false, "audio/mpeg"},
      {"OggS\x00"sv, {}, false, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"},
      {"RIFF\x00\x00\x00\x00"
       "AVI "sv,
       "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"},
      // Archives.
      {"\x1F\x8B\x08"sv, {}, false, "application/x-gzip"},
      {"PK\x03\x04"sv, {}, false, "application/zip"},
  }};
  return p;
}
const Pattern kRar{"Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"};

// Reads four bytes without a bounds check of its own, so the caller must know that at + 3 lies
// inside d.
uint32_t bigEndian32(Bytes d, std::size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

// An "ftyp" box whose major or a compatible brand starts with "mp4".
bool isMp4(Bytes d) {
  if (d.size() < 12) return false;
  const uint32_t boxSize = bigEndian32(d, 0);
  // The whole box must lie within the data. This also bounds the brand loop below, whose reads
  // stay under boxSize.
  if (d.size() < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand. A box size of 00 00
  // 00 18 is 24, so the brands at 16 and 20 are tried.
  for (std::size_t at = 16; at < boxSize; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The size in bytes of the EBML variable-length integer at iter: one more
// for every leading zero bit of its first byte, at most 8.
std::size_t vintSize(Bytes d, std::size_t iter) {
  // The mask moves right until it meets the first set bit: 0x84 has the top bit set and gives 1,
  // while 0x42 has it clear and gives 2.
  unsigned mask = 0x80;
  std::size_t size = 1;
  while (size < 8 && size < d.size()) {
    if (static_cast<unsigned char>(d[iter]) & mask) break;
    mask >>= 1;
    ++size;
  }
  return size;
}

// An EBML header whose DocType element (42 82) within the first 38 bytes
// names "webm", after optional zero padding.
bool isWebm(Bytes d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  for (std::size_t iter = 4; iter < d.size() && iter < 38; ++iter) {
    if (iter + 1 >= d.size() || d.substr(iter, 2) != "\x42\x82"sv) continue;
    iter += 2;
    if (iter >= d.size()) return false;
    // Steps over the element's size field without using its value. With 42 82 at offset 24 and a
    // size byte of 0x84, iter goes from 24 to 26 and then 27, and at least 32 bytes of data are
    // needed to go on.
    iter += vintSize(d, iter);
    if (iter + 4 >= d.size()) return false;
    std::size_t at = iter;
    while (at < d.size() && d[at] == '\0') ++at;
    // When at has reached the end, substr gives an empty view rather than throwing. After a
    // mismatch the search goes on from the advanced iter, not from the element's start.
    if (d.substr(at, 4) == "webm") return true;
  }
  return false;
}

}  // namespace

// Empty input matches no pattern and holds no binary byte, so it comes out as plain text.
std::string detectContentType(std::string_view data) {
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  if (isHtml(data)) return "text/html; charset=utf-8";
  for (const auto& p : patterns()) {
    if (matches(data, p)) return std::string(p.type);
  }
  if (matches(data, kRar)) return std::string(kRar.type);
  if (isMp4(data)) return "video/mp4";
  if (isWebm(data)) return "video/webm";
  for (unsigned char c : data) {
    if (isBinaryByte(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// The result views a string literal and stays valid after d is gone. Nothing is skipped at the
// front, so a space before "<svg" gives the octet-stream answer.
std::string_view detectImageContentType(std::string_view d) {
  if (d.size() >= 3 && d.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (d.size() >= 4 && d.starts_with("\x89PNG"sv)) return "image/png";
  // The four bytes cover both GIF87a and GIF89a.
  if (d.size() >= 4 && d.starts_with("GIF8"sv)) return "image/gif";
  if (d.size() >= 12 && d.substr(0, 4) == "RIFF" && d.substr(8, 4) == "WEBP") return "image/webp";
  if (d.size() >= 5 && (d.starts_with("<?xml") || d.starts_with("<svg"))) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace qorvan::http
