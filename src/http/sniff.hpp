#pragma once
// Content sniffing: the type of content that arrives without a usable one.
#include <cstddef>
#include <string>
#include <string_view>

namespace qorvan::http {

// How many leading bytes detectContentType looks at.
inline constexpr std::size_t kSniffLength = 512;

// The WHATWG MIME Sniffing rules for a resource of unknown type (scriptable
// types included) over the first 512 bytes: HTML, XML, PDF, PostScript, the
// text byte-order marks, the image, audio and video patterns (with the MP4
// and WebM algorithms), the archive patterns, then "text/plain" when no
// binary byte occurs, else "application/octet-stream". Text types carry a
// charset ("text/plain; charset=utf-8").
std::string detectContentType(std::string_view data);

// The picture type from the first bytes: JPEG, PNG, GIF, WEBP, SVG (an XML
// declaration or an svg tag opening, with at least five bytes), else
// "application/octet-stream".
std::string_view detectImageContentType(std::string_view data);

}  // namespace qorvan::http
