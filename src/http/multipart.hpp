#pragma once
// multipart/form-data request bodies (RFC 7578 over the multipart syntax of
// RFC 2046) and the attachment header of downloads (RFC 6266, with the
// parameter forms of RFC 2045 and RFC 2231). Parts are views into the body
// they were read from: nothing is copied, so the body must outlive them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvan::http {

struct MultipartPart {
  std::string name;                     // the form field's name; "" without a form-data disposition
  std::optional<std::string> filename;  // present when the disposition carries one (a file part)
  std::string contentType;              // the part's Content-Type, trimmed; "" when absent
  std::string_view body;                // the part's content, a view into the request body
};

// The boundary of a Content-Type of "multipart/form-data" (the type in any
// letter case); nothing for another type or a missing or unusable boundary
// (RFC 2046: 1 to 70 characters).
std::optional<std::string> formDataBoundary(std::string_view contentType);

// Every part of a multipart body, in order. The preamble and the epilogue are
// ignored; a body without a first delimiter, a part without the blank line
// after its headers, or a body without the close delimiter throws
// core::Error.
std::vector<MultipartPart> parseMultipart(std::string_view body, std::string_view boundary);

// The first file part named field of a form-data body; nothing when the body
// is not multipart/form-data, is malformed, or has no such part.
std::optional<MultipartPart> formFile(std::string_view contentType, std::string_view body, std::string_view field);

// The Content-Disposition value of a download of that name: "attachment;
// filename=..." with the name bare (an RFC 2045 token), quoted (other
// printable ASCII) or as utf-8'' percent-escapes (anything else). Control
// characters, double quotes and backslashes are removed first, invalid UTF-8
// reads as U+FFFD, and a name left empty becomes "download".
std::string contentDispositionAttachment(std::string_view name);

}  // namespace qorvan::http
