#pragma once
// The plain text a kitchen printer prints for one ticket: header, the
// fulfilment, table, check and pickup lines of the first task, the invoice
// notes, then one block per task. Lines end with "\n" and the text with
// exactly one.
#include <span>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "pos/restaurant_ops/production_tasks.hpp"

namespace qorvan::restaurant {

std::string buildKitchenPrintPayload(std::string_view centerName, std::string_view mode, std::string_view snapshot,
                                     std::span<const ProductionTaskRow> tasks, std::span<const std::string> notes);

// A ticket's quantity: whole numbers in decimal ("2"), others in their
// shortest form ("0.5"), in exponent form below 0.0001 or from a million
// ("5e-05", "1.2345675e+06").
std::string kitchenQuantityText(core::Decimal qty);

// The first max bytes of the text, ending on a character boundary.
std::string cutToBytes(std::string_view text, std::size_t max);

}  // namespace qorvan::restaurant
