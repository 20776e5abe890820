#pragma once
// Text and number forms shared by the ZATCA documents.
#include <string>
#include <string_view>

namespace qorvan::einvoice {

// "&", "<", ">", '"' and "'" as "&amp;", "&lt;", "&gt;", "&quot;" and
// "&apos;"; everything else as it is.
std::string xmlEscapeText(std::string_view s);

// The UBL writer's escape for text and attribute values: the five specials
// as "&amp;" "&lt;" "&gt;" "&#34;" "&#39;", tab, line feed and carriage return
// as character references, and anything that is no XML character (invalid
// UTF-8 included) as U+FFFD.
void appendUblEscaped(std::string& out, std::string_view s);

// Two places, halves away from zero, in double as the format wants; never
// a negative zero.
double round2(double v);

// The shortest plain decimal that reads back as the same double: no
// exponent, no trailing zeros or point (115, 17.25, 1500000).
std::string plainNumber(double v);

}  // namespace qorvan::einvoice
