#pragma once
// The handle, transaction and row types by name, for headers that only pass
// them on.
namespace qorvan::db {
class Database;
class Row;
class Tx;
}  // namespace qorvan::db
