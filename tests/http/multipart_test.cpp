// multipart/form-data bodies and the attachment header.
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"

using namespace qorvan;

namespace {

// Turns each "\n" into "\r\n", so the bodies below can be written with plain line ends: "a\nb"
// gives "a\r\nb". The input must not hold "\r\n" already, because its "\n" would be expanded again
// and give "\r\r\n".
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

// The accepted rows differ in letter case, quoting, extra parameters and spacing after the
// semicolon. A missing or empty boundary, an unclosed quote, another media type and a value of 71
// characters yield no boundary; the multipart syntax allows at most 70.
TEST(Multipart, Boundary) {
  struct Case {
    std::string contentType;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=AaB03x", "AaB03x"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"simple boundary\"", "simple boundary"},
      {"multipart/form-data;boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
      {"multipart/mixed; boundary=AaB03x", std::nullopt},
      {"application/json", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt},
      {"multipart/form-data; boundary=\"unterminated", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http::formDataBoundary(c.contentType), c.boundary) << c.contentType;
}

// The example of the multipart syntax: a preamble and an epilogue to ignore,
// a part without headers, and the last line break of a part belonging to
// the delimiter.
TEST(Multipart, StandardExampleWithPreambleAndEpilogue) {
  // Escapes such as "\r\n" are produced by crlf, so each delimiter line here is found after a full
  // CRLF, as it would be on the wire.
  const std::string body = crlf(
      "This is the preamble.  It is to be ignored, though it\n"
      "is a handy place for composition agents to include an\n"
      "explanatory note to non-MIME conformant readers.\n"
      "\n"
      "--simple boundary\n"
      "\n"
      "This is implicitly typed plain US-ASCII text.\n"
      "It does NOT end with a linebreak.\n"
      "--simple boundary\n"
      "Content-type: text/plain; charset=us-ascii\n"
      "\n"
      "This is explicitly typed plain US-ASCII text.\n"
      "It DOES end with a linebreak.\n"
      "\n"
      "--simple boundary--\n"
      "\n"
      "This is the epilogue.  It is also to be ignored.\n");
  auto parts = http::parseMultipart(body, "simple boundary");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].body, crlf("This is implicitly typed plain US-ASCII text.\nIt does NOT end with a linebreak."));
  // No default type is filled in: a part without headers reports an empty string, not text/plain.
  EXPECT_EQ(parts[0].contentType, "");
  EXPECT_EQ(parts[1].contentType, "text/plain; charset=us-ascii");
  // The source has two line breaks before the closing delimiter. The first stays in the content
  // and the second goes with the delimiter, so the expected body ends in exactly one CRLF.
  EXPECT_EQ(parts[1].body, crlf("This is explicitly typed plain US-ASCII text.\nIt DOES end with a linebreak.\n"));
  // Views into the body, not copies.
  EXPECT_GE(parts[1].body.data(), body.data());
  // Together the two checks place the view inside the buffer, with its end allowed to equal the
  // buffer's end. A caller must therefore keep the body alive and unchanged for as long as it uses
  // the parts.
  EXPECT_LE(parts[1].body.data() + parts[1].body.size(), body.data() + body.size());
}

TEST(Multipart, FormFieldsAndFiles) {
  // The form example: a text field and a file, with transport padding after
  // a delimiter and a line in the content that only starts like one.
  const std::string body = crlf(
      "--AaB03x\n"
      "content-disposition: form-data; name=\"field1\"\n"
      "content-type: text/plain;charset=UTF-8\n"
      "content-transfer-encoding: quoted-printable\n"
      "\n"
      "Joe owes =E2=82=AC100.\n"
      "--AaB03x  \n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\scans\\contract.pdf\"\n"
      "Content-Type: application/pdf\n"
      "\n"
      "%PDF-1.4\n"
      "--AaB03xNOT a delimiter\n"
      "\n"
      "--AaB03x\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"second.txt\"\n"
      "\n"
      "second\n"
      "--AaB03x--");
  auto parts = http::parseMultipart(body, "AaB03x");
  // Five lines start with "--AaB03x", but only three open a part: the one with trailing spaces
  // counts, the one followed by "NOT" is content, and the last closes the body.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "field1");
  // An absent filename, rather than an empty one, is what marks a plain field.
  EXPECT_FALSE(parts[0].filename);
  // The part declares quoted-printable, yet "=E2=82=AC" comes back as sent: the parser does not
  // decode transfer encodings.
  EXPECT_EQ(parts[0].body, "Joe owes =E2=82=AC100.");
  EXPECT_EQ(parts[1].name, "file");
  // A backslash escapes only a quote or a backslash: a raw Windows path stays.
  EXPECT_EQ(parts[1].filename, "C:\\scans\\contract.pdf");
  // The blank line before the next delimiter supplies the break that belongs to it, so the CRLF
  // after "NOT a delimiter" remains part of the file.
  EXPECT_EQ(parts[1].body, crlf("%PDF-1.4\n--AaB03xNOT a delimiter\n"));

  const std::string ct = "multipart/form-data; boundary=AaB03x";
  // Does the whole path in one call: boundary from the content type, parts from the body, then a
  // lookup by field name.
  auto file = http::formFile(ct, body, "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename, "C:\\scans\\contract.pdf");  // the first of two
  EXPECT_EQ(file->contentType, "application/pdf");
  EXPECT_FALSE(http::formFile(ct, body, "field1"));  // a field, not a file
  // The body would parse, but this content type gives no boundary, so the result is empty and no
  // exception is expected.
  EXPECT_FALSE(http::formFile("application/octet-stream", body, "file"));
}

// After the header block's blank line, the next CRLF already belongs to the closing delimiter,
// which leaves zero bytes of content. The part must still be reported.
TEST(Multipart, EmptyContentAndEscapedQuotes) {
  const std::string body = crlf(
      "--b\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"say \\\"hi\\\".txt\"\n"
      "\n"
      "\n"
      "--b--\n");
  auto parts = http::parseMultipart(body, "b");
  ASSERT_EQ(parts.size(), 1u);
  // On the wire the name is say \"hi\".txt, with one backslash before each quote; the parser
  // removes those backslashes and does not end the value at an escaped quote.
  EXPECT_EQ(parts[0].filename, "say \"hi\".txt");
  EXPECT_TRUE(parts[0].body.empty());
}

TEST(Multipart, MalformedBodies) {
  for (std::string body : {
           // The explicit std::string keeps every element of the braced list the same type, which
           // the range-for needs to deduce the list.
           std::string(""),
           crlf("no delimiter at all\n"),
           crlf("--b\nContent-Disposition: form-data; name=\"file\"\n\ncontent without an end\n"),
           crlf("--b\nContent-Disposition: form-data; name=\"file\""),  // headers never end
           crlf("--b\nnot a header line\n\nx\n--b--\n"),
       }) {
    // The same input fails in two ways: the parser throws, while formFile reports an empty result,
    // so its callers see no exception for these bodies.
    EXPECT_THROW(http::parseMultipart(body, "b"), core::Error) << body;
    EXPECT_FALSE(http::formFile("multipart/form-data; boundary=b", body, "file")) << body;
  }
  // A closing delimiter alone is a valid form with zero parts, unlike the empty string above,
  // which has no delimiter and throws.
  EXPECT_TRUE(http::parseMultipart(crlf("--b--\n"), "b").empty());
}

// Plain names go out bare, names with a space or parentheses are quoted, and names with non-ASCII
// bytes use the percent-encoded filename* form. Control characters, quotes and backslashes are
// dropped first; if nothing remains, as with the name made up of just those, the header falls back
// to "download".
TEST(ContentDisposition, Attachment) {
  struct Case {
    std::string name, header;
  } cases[] = {
      {"report.pdf", "attachment; filename=report.pdf"},
      {"file-17", "attachment; filename=file-17"},
      {"my report.pdf", "attachment; filename=\"my report.pdf\""},
      {"a(1).pdf", "attachment; filename=\"a(1).pdf\""},
      {"\x01\x1F\"\\\"", "attachment; filename=download"},
      {"", "attachment; filename=download"},
      {"say\"hi\".txt", "attachment; filename=sayhi.txt"},
      {"line\r\nbreak.txt", "attachment; filename=linebreak.txt"},
      // عقد.pdf
      {"\xD8\xB9\xD9\x82\xD8\xAF.pdf", "attachment; filename*=utf-8''%D8%B9%D9%82%D8%AF.pdf"},
      {"\xD8\xB9 it's 100%*.pdf", "attachment; filename*=utf-8''%D8%B9%20it%27s%20100%25%2A.pdf"},
      {"caf\xC3\xA9 (1).txt", "attachment; filename*=utf-8''caf%C3%A9%20%281%29.txt"},
      // Invalid UTF-8 reads as U+FFFD.
      {"bad\xFF.txt", "attachment; filename*=utf-8''bad%EF%BF%BD.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::contentDispositionAttachment(c.name), c.header) << c.name;
}
