/*
 * Builds the text of a kitchen ticket from production tasks and invoice notes. The builder appends
 * to one string line by line, skipping optional lines whose value is empty, and leaves long notes
 * to the byte cutter and quantities to the number formatter. Nothing is kept between calls.
 */
#include "pos/restaurant_ops/kitchen_ticket.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

#include "core/text.hpp"
#include "handler/request_input.hpp"

namespace qorvan::restaurant {
namespace {

// Counted in bytes, so a note in multi-byte letters keeps fewer characters than one in ASCII.
constexpr std::size_t kNoteBytes = 222;
constexpr std::string_view kModifierSeparator = " \u00B7 ";

void line(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\n');
}

}  // namespace

// The byte looked at is the first one left out. With max 222 and a two-byte character at bytes 221
// and 222, byte 222 is a continuation, so the cut moves back to 221 and drops the character whole.
std::string cutToBytes(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t n = max;
  // Never end inside a character: step back over its continuation bytes.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

// Whole values leave at once, however large: 2000000 prints as "2000000", not with an exponent.
// That also takes zero out, so the digits searched below hold at least one that is not 0.
std::string kitchenQuantityText(core::Decimal qty) {
  const int64_t m = qty.micros();
  if (m % core::Decimal::kScale == 0) return std::to_string(m / core::Decimal::kScale);
  // The exact digits of the value and the power of ten of the first one.
  const std::string text = qty.to_string();  // "-12.5", "0.00005"
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view body = std::string_view(text).substr(negative ? 1 : 0);
  const std::size_t dot = body.find('.');
  std::string digits = std::string(body.substr(0, dot)) + std::string(body.substr(dot + 1));
  // The power of ten if the first digit counted. "0.00005" starts at 0 with digits "000005"; five
  // leading zeros bring it to -5 and leave "5", which prints as "5e-05". "1234567.5" has its point
  // at 7, so it gets 6 and prints as "1.2345675e+06".
  int exponent = static_cast<int>(dot) - 1;
  const std::size_t first = digits.find_first_not_of('0');
  exponent -= static_cast<int>(first);
  digits = digits.substr(first);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (exponent >= -4 && exponent < 6) return text;
  std::string mantissa = digits.substr(0, 1);
  if (digits.size() > 1) mantissa += "." + digits.substr(1);
  return fmt::format("{}{}e{}{:02d}", negative ? "-" : "", mantissa, exponent < 0 ? '-' : '+', std::abs(exponent));
}

std::string buildKitchenPrintPayload(std::string_view centerName, std::string_view mode, std::string_view snapshot,
                                     std::span<const ProductionTaskRow> tasks, std::span<const std::string> notes) {
  using core::text::trimmed;
  std::string out;
  line(out, "=== KITCHEN TICKET ===");
  if (const std::string name = trimmed(centerName); !name.empty()) line(out, name);
  if (const std::string m = trimmed(mode); !m.empty()) {
    // The snapshot is tested before trimming: one of spaces still adds the dash.
    line(out, snapshot.empty() ? m : m + " \u2014 " + trimmed(snapshot));
  }
  // Table, check and pickup come from the first task alone, so the tasks passed should belong to
  // one order.
  if (!tasks.empty()) {
    const ProductionTaskRow& head = tasks.front();
    if (!head.tableLabel.empty()) line(out, "Table: " + head.tableLabel);
    if (head.checkNo > 0) line(out, "Check: #" + std::to_string(head.checkNo));
    if (head.pickupNo > 0) line(out, "Pickup: #" + std::to_string(head.pickupNo));
  }
  // The heading waits for the first note that is not blank, so blank notes alone print no section.
  bool notesHeader = false;
  for (const std::string& note : notes) {
    const std::string n = trimmed(note);
    if (n.empty()) continue;
    if (!notesHeader) line(out, "--- Invoice notes ---");
    notesHeader = true;
    line(out, "* " + cutToBytes(n, kNoteBytes));
  }
  line(out, "--- Items ---");
  for (const ProductionTaskRow& t : tasks) {
    line(out, trimmed(t.itemTxt));
    line(out, "  Qty: " + kitchenQuantityText(t.qty));
    if (const std::string v = trimmed(t.courseTxt); !v.empty()) line(out, "  Course: " + v);
    if (const std::string v = trimmed(t.seatTxt); !v.empty()) line(out, "  Seat: " + v);
    if (const std::string v = trimmed(t.guestName); !v.empty()) line(out, "  Guest: " + v);
    const std::string mods = trimmed(t.modifiersTxt);
    // Splits at the separator and skips blank parts. The last part ends at the text's end, and
    // adding the separator's length then moves pos past the size, which stops the loop. An empty
    // text makes one pass and prints nothing.
    for (std::size_t pos = 0; pos <= mods.size();) {
      std::size_t next = mods.find(kModifierSeparator, pos);
      if (next == std::string::npos) next = mods.size();
      if (const std::string part = trimmed(std::string_view(mods).substr(pos, next - pos)); !part.empty()) {
        line(out, "  " + part);
      }
      pos = next + kModifierSeparator.size();
    }
    line(out, "");
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The blank line that closes the last task's block is gone by now, so this newline alone ends
  // the text.
  out.push_back('\n');
  return out;
}

}  // namespace qorvan::restaurant
