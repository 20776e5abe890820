#pragma once
// Change counters for the day list's reply. Triggers on the bookings, their
// lines and their installments add one to the day of the booking they change
// (the old day and the new one when the appointment moves); triggers on the
// tables the rows take names from (parties, departments, services, payment
// methods, rooms, buildings, room types) add one to the links' count. Each
// runs in the writer's own transaction, on a row of the writer's attachment
// (one of 64 for the links), so no write waits for one shared row. A sum
// grows with every committed change of what it counts, so what was read
// after the sums were read still holds while they stay.
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "db/database.hpp"

namespace qorvan::reception {

// The tables, procedures and triggers; once per database, after the booking
// tables and their links exist.
void ensureReceptionDayVersions(const core::Context& ctx, const std::shared_ptr<db::Database>& db);

struct ReceptionDayVersion {
  int64_t days = 0;   // the counts of the days of the range
  int64_t links = 0;  // the links' count
  bool operator==(const ReceptionDayVersion&) const = default;
};
// The days from the one of fromDB to the one of toDB, both "YYYY-MM-DD
// HH:MM:SS" texts (inclusive: a range that ends at midnight also counts the
// next day), and the links; one statement.
ReceptionDayVersion readReceptionDayVersion(const core::Context& ctx, db::Tx& tx, const std::string& fromDB,
                                            const std::string& toDB);

// A day list's reply as read under a version.
struct KeptReceptionDayList {
  ReceptionDayVersion version;
  uint64_t schemaGeneration = 0;
  std::string body;
};

// The reply kept in this process under key (the database and the list's
// statement and values) when it was read under version and no DDL ran here
// since; else nothing.
std::shared_ptr<const KeptReceptionDayList> keptReceptionDayList(const std::string& key,
                                                                 const ReceptionDayVersion& version);
// Keeps list under key, in place of what was kept there; a few lists are
// kept, the oldest given up first.
void keepReceptionDayList(const std::string& key, std::shared_ptr<const KeptReceptionDayList> list);

}  // namespace qorvan::reception
