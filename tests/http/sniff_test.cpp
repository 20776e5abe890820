// Content sniffing: the patterns of the sniffing rules for unknown types and
// the picture types of stored images.
#include "http/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace qorvan;
using namespace std::string_literals;

TEST(Sniff, UnknownTypeRules) {
  struct Case {
    const char* what;
    std::string data;
    std::string type;
  } cases[] = {
      {"html doctype", "<!DOCTYPE html>\n<p>x", "text/html; charset=utf-8"},
      {"html tag after white space, any case", " \n\t<hTmL><body>", "text/html; charset=utf-8"},
      {"comment", "<!-- note --> rest", "text/html; charset=utf-8"},
      {"a tag", "<a href=x>", "text/html; charset=utf-8"},
      {"tag not terminated", "<br/>", "text/plain; charset=utf-8"},
      {"tag needs a terminating byte", "<p", "text/plain; charset=utf-8"},
      {"xml", "  <?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "application/pdf"},
      {"pdf needs its first byte", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
      {"gif87a", "GIF87a\x01\x00"s, "image/gif"},
      {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"aiff",
       "FORM\x00\x00\x00\x10"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x03\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi",
       "RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4 major brand",
       "\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00isommp42"s,
       "video/mp4"},
      {"mp4 compatible brand",
       "\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00"
       "avc1mp41"s,
       "video/mp4"},
      {"ftyp box without mp4 brand",
       "\x00\x00\x00\x14"
       "ftypqt  \x00\x00\x00\x00qt  "s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska\x42\x87"s, "application/octet-stream"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"plain text", "hello, world\r\n\tand more", "text/plain; charset=utf-8"},
      {"utf-8 text", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "text/plain; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"binary byte", "abc\x01", "application/octet-stream"},
      {"escape byte is text", "abc\x1B[0m", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::detectContentType(c.data), c.type) << c.what;
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  std::string text(http::kSniffLength, 'a');
  EXPECT_EQ(http::detectContentType(text + "\x01"), "text/plain; charset=utf-8");
  EXPECT_EQ(http::detectContentType(text.substr(1) + "\x01"), "application/octet-stream");
}

TEST(Sniff, ImageTypes) {
  struct Case {
    const char* what;
    std::string data;
    std::string_view type;
  } cases[] = {
      {"jpeg", "\xFF\xD8\xFF\xDB", "image/jpeg"},
      {"jpeg of three bytes", "\xFF\xD8\xFF", "image/jpeg"},
      {"png", "\x89PNG\r\n\x1A\n", "image/png"},
      {"png opening of four bytes", "\x89PNG", "image/png"},
      {"gif", "GIF89a", "image/gif"},
      {"gif8 of four bytes", "GIF8", "image/gif"},
      {"webp", "RIFF\x10\x00\x00\x00WEBP"s, "image/webp"},
      {"riff of another kind", "RIFF\x10\x00\x00\x00WAVE"s, "application/octet-stream"},
      {"webp cut short", "RIFF\x10\x00\x00\x00WEB"s, "application/octet-stream"},
      {"xml declaration", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"any xml document", "<?xml version=\"1.0\"?><note/>", "image/svg+xml"},
      {"svg tag", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"svg opening of exactly four bytes", "<svg", "application/octet-stream"},
      {"svg opening and one byte", "<svg ", "image/svg+xml"},
      {"bmp is not served as an image type", "BM\x36\x00"s, "application/octet-stream"},
      {"text", "hello", "application/octet-stream"},
      {"empty", "", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::detectImageContentType(c.data), c.type) << c.what;
}
