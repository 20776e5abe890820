// Preparing, binding, running and reading statements.
#include <fmt/format.h>
#include <ibase.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/fault.hpp"
#include "db/error.hpp"
#include "db/fb_internal.hpp"
#include "db/schema_cache.hpp"
#include "db/schema_events.hpp"
#include "db/thread_statements.hpp"

namespace qorvan::db {
namespace {

constexpr unsigned kCharsetNone = 0;
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetUnicodeFss = 3;
constexpr unsigned kCharsetUtf8 = 4;
// The most bytes a text slot may carry. round_up_text and slot_for cap at it, and longer text can
// be bound to a BLOB only.
constexpr unsigned kMaxVarchar = 32765;

// Copies bytes instead of casting the pointer: a field's offset in a message need not suit the
// alignment of T, and reading through a cast pointer would be undefined. store() does the same for
// writing.
template <typename T>
T load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Entry k is 10 to the power k. The last, k = 18, is the largest power of ten an int64_t holds,
// which is why rescale_exact refuses a larger difference of scales before it indexes the table.
const int64_t kPow10[] = {1LL,
                          10LL,
                          100LL,
                          1000LL,
                          10000LL,
                          100000LL,
                          1000000LL,
                          10000000LL,
                          100000000LL,
                          1000000000LL,
                          10000000000LL,
                          100000000000LL,
                          1000000000000LL,
                          10000000000000LL,
                          100000000000000LL,
                          1000000000000000LL,
                          10000000000000000LL,
                          100000000000000000LL,
                          1000000000000000000LL};

std::vector<Slot> read_layout(fb::CheckStatusWrapper* w, fb::IMessageMetadata* m, Conn& c) {
  std::vector<Slot> out;
  unsigned n = m->getCount(w);
  c.check();
  out.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    Slot& s = out[i];
    // Firebird keeps "may be NULL" in the lowest bit of the type: a nullable SQL_LONG (496)
    // arrives as 497. The bit is cleared so that types compare equal to the SQL_ constants; bind
    // sets it again when it builds a message.
    s.type = m->getType(w, i) & ~1u;
    s.subtype = m->getSubType(w, i);
    s.length = m->getLength(w, i);
    s.scale = m->getScale(w, i);
    s.charset = m->getCharSet(w, i);
    s.offset = m->getOffset(w, i);
    s.null_offset = m->getNullOffset(w, i);
  }
  c.check();
  return out;
}

// Doubles from 32 until n fits, so 33 bytes get a slot of 64, and 20000 bytes get 32765 after the
// cap. The spare room lets a somewhat longer text of a later run fit without another rebuild of
// the message.
unsigned round_up_text(std::size_t n) {
  std::size_t v = 32;
  while (v < n) v *= 2;
  return static_cast<unsigned>(std::min<std::size_t>(v, kMaxVarchar));
}

bool is_text_type(unsigned t) { return t == SQL_TEXT || t == SQL_VARYING; }
bool is_int_type(unsigned t) { return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64; }

// The integer of v (scale from_scale) at to_scale when exact and in range.
bool rescale_exact(int64_t v, int from_scale, int to_scale, unsigned type, int64_t* out) {
  // Scales are negative powers of ten, so a smaller to_scale means more decimals. 5 at scale 0
  // becomes 500 at scale -2. 1.5 held as 1500000 at scale -6 becomes 150 at scale -2, while
  // 1234567 is refused there because 1234567 % 10000 is not 0. Nothing is ever rounded.
  int64_t r = v;
  if (to_scale < from_scale) {
    int k = from_scale - to_scale;
    if (k > 18) return false;
    if (__builtin_mul_overflow(v, kPow10[k], &r)) return false;
  } else if (to_scale > from_scale) {
    int k = to_scale - from_scale;
    if (k > 18 || v % kPow10[k] != 0) return false;
    r = v / kPow10[k];
  }
  // The range is tested on the rescaled integer, not on v: 400 bound to a SMALLINT at scale -2
  // would be stored as 40000 and does not fit.
  if (type == SQL_SHORT && (r < INT16_MIN || r > INT16_MAX)) return false;
  if (type == SQL_LONG && (r < INT32_MIN || r > INT32_MAX)) return false;
  *out = r;
  return true;
}

// Must pass before encode_date, which does plain arithmetic and would turn 30 February into a day
// in March. 29 February is accepted for 2000 but not for 1900, and a second of 60 is refused.
bool valid_civil(const core::CivilTime& t) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
  bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  int dim = days[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
  return t.day >= 1 && t.day <= dim && t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 &&
         t.second < 60 && t.nanos >= 0 && t.nanos < 1'000'000'000;
}

// Counts ten-thousandths of a second since midnight, Firebird's unit of time: 00:01:01.5 gives 61
// * 10000 + 5000 = 615000. Finer digits of nanos are cut off, not rounded.
uint32_t encode_time(const core::CivilTime& t) {
  return static_cast<uint32_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 10000 + t.nanos / 100000);
}

// The character sets whose slots take the text's bytes unchanged. A slot of another set does not
// fit, so slot_for declares the text as UTF-8 and leaves the conversion to the engine.
bool text_charset_ok(unsigned cs) {
  return cs == kCharsetNone || cs == kCharsetOctets || cs == kCharsetUnicodeFss || cs == kCharsetUtf8;
}

// Whether a message slot takes the value as it is (a NULL fits any slot).
bool fits(const Value& v, const Slot& slot) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return slot.type == SQL_BOOLEAN;
    case Value::Kind::Int32:
    case Value::Kind::Int64:
    case Value::Kind::Decimal: {
      int64_t ignored;
      return is_int_type(slot.type) &&
             rescale_exact(v.as_int64(), v.kind() == Value::Kind::Decimal ? -6 : 0, slot.scale, slot.type, &ignored);
    }
    case Value::Kind::Double:
      return slot.type == SQL_DOUBLE;
    case Value::Kind::Text:
      // A CHAR slot (SQL_TEXT) never fits a text, as its value would need padding; slot_for gives
      // it a VARYING slot instead. A BLOB slot takes a text of any length, because it holds just
      // the blob's id.
      return slot.type == SQL_BLOB ||
             (slot.type == SQL_VARYING && v.text().size() <= slot.length && text_charset_ok(slot.charset));
    case Value::Kind::Date:
      return slot.type == SQL_TYPE_DATE;
    case Value::Kind::Timestamp:
      return slot.type == SQL_TIMESTAMP;
  }
  return false;
}

// The slot for a value that does not fit the message: the declared one when
// the value fits it, otherwise one of the value's own type (Firebird
// converts to the declared type).
Slot slot_for(const Value& v, const Slot& decl) {
  Slot w = decl;
  // Offsets belong to the message the slot came from. bind reads the new ones from the metadata
  // the builder returns.
  w.offset = w.null_offset = 0;
  if (fits(v, decl)) return w;
  w.subtype = 0;
  w.charset = 0;
  w.scale = 0;
  switch (v.kind()) {
    case Value::Kind::Null:
      break;
    case Value::Kind::Bool:
      w.type = SQL_BOOLEAN;
      w.length = 1;
      break;
    case Value::Kind::Int32:
      w.type = SQL_LONG;
      w.length = 4;
      break;
    case Value::Kind::Int64:
    case Value::Kind::Decimal:
      w.type = SQL_INT64;
      w.length = 8;
      // A decimal travels as its integer of millionths with scale -6, so 1.5 for a DOUBLE
      // parameter is sent as 1500000 and the engine converts it.
      w.scale = v.kind() == Value::Kind::Decimal ? -6 : 0;
      break;
    case Value::Kind::Double:
      w.type = SQL_DOUBLE;
      w.length = 8;
      break;
    case Value::Kind::Text: {
      std::size_t n = v.text().size();
      // BLOB parameters do not get here, since fits() has already accepted them.
      if (n > kMaxVarchar)
        throw core::DataFault(
            fmt::format("a text parameter of {} bytes is longer than {} bytes; bind it to a BLOB", n, kMaxVarchar));
      bool text_decl = is_text_type(decl.type);
      // A slot at least as long as the text, even when the column is shorter: 50 bytes for a
      // declared length of 40 get 64. Whether the column can take the value is then the engine's
      // decision.
      unsigned len = text_decl ? std::max<unsigned>(decl.length, round_up_text(n)) : round_up_text(n);
      w.type = SQL_VARYING;
      w.length = std::min(len, kMaxVarchar);
      // NONE and OCTETS stay as declared so that the bytes arrive without being converted from
      // UTF-8.
      w.charset =
          text_decl && (decl.charset == kCharsetNone || decl.charset == kCharsetOctets) ? decl.charset : kCharsetUtf8;
      break;
    }
    case Value::Kind::Date:
      w.type = SQL_TYPE_DATE;
      w.length = 4;
      break;
    case Value::Kind::Timestamp:
      w.type = SQL_TIMESTAMP;
      w.length = 8;
      break;
  }
  return w;
}

// Creates a blob in the transaction and writes its id, not its text, into the message at dst. The
// text goes out in pieces of at most 32768 bytes: 70000 bytes make 32768, 32768 and 4464. An empty
// text yields an empty blob, which is not NULL.
void write_blob(Conn& c, fb::ITransaction* tra, const std::string& text, unsigned char* dst) {
  ISC_QUAD id{};
  c.status.reset();
  fb::IBlob* b = c.att->createBlob(&c.status.w, tra, &id, 0, nullptr);
  c.check();
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned n = static_cast<unsigned>(std::min<std::size_t>(text.size() - pos, 32768));
    b->putSegment(&c.status.w, n, text.data() + pos);
    if (c.status.failed()) {
      // The error is copied out first, because cancelling the blob reuses the same status.
      DbError e = status_error(c.status.st);
      c.status.reset();
      b->cancel(&c.status.w);
      if (c.status.failed()) b->release();
      c.status.reset();
      throw e;
    }
    pos += n;
  }
  b->close(&c.status.w);
  if (c.status.failed()) {
    b->release();
    c.check();
  }
  store(dst, id);
}

// A DECIMAL(18,6) column: the engine keeps 64 bits and would take up to
// 9.2e12, but the column's 18 digits end at 999999999999.999999; a larger
// value is the request's, refused before the statement runs.
void check_decimal_column(const Value& v, const Slot& decl) {
  // Text and date values pass unexamined, as do columns of another type or scale. Both signs are
  // compared, rather than an absolute value, because INT64_MIN has no positive counterpart.
  if (decl.type != SQL_INT64 || decl.scale != -6) return;
  constexpr int64_t kMaxMicros = 999'999'999'999'999'999;
  constexpr int64_t kMaxUnits = 999'999'999'999;
  bool over = false;
  switch (v.kind()) {
    case Value::Kind::Decimal:
      over = v.as_int64() > kMaxMicros || v.as_int64() < -kMaxMicros;
      break;
    case Value::Kind::Int32:
    case Value::Kind::Int64:
      over = v.as_int64() > kMaxUnits || v.as_int64() < -kMaxUnits;
      break;
    case Value::Kind::Double:
      over = !std::isfinite(v.as_double()) || std::fabs(v.as_double()) >= 1e12;
      break;
    default:
      break;
  }
  if (over) throw core::DataFault("a value beyond DECIMAL(18,6)");
}

// Fills the statement's input message from the parameters. s.described is what Firebird declared
// at prepare and stays fixed; s.in is the message's present shape, which an earlier run may have
// changed. The count and the decimal range are checked before anything is altered, then the
// message is rebuilt if some value does not fit, and then the values are stored.
void bind(Conn& c, Stmt& s, fb::ITransaction* tra, const Params& params) {
  const std::size_t n = s.described.size();
  if (params.size() != n) throw core::errorf("the statement takes {} parameters, {} given", n, params.size());
  if (n == 0) return;
  // Checked against the declared slot, since s.in may by now have another type for the same
  // parameter.
  for (std::size_t i = 0; i < n; ++i) check_decimal_column(params[i], s.described[i]);

  // The message is rebuilt only when a value does not fit its slot.
  bool rebuild = false;
  for (std::size_t i = 0; i < n && !rebuild; ++i) rebuild = !fits(params[i], s.in[i]);
  if (rebuild) {
    fb::CheckStatusWrapper* w = &c.status.w;
    c.status.reset();
    fb::IMetadataBuilder* b = s.desc_in->getBuilder(w);
    c.check();
    for (unsigned i = 0; i < n; ++i) {
      const Value& v = params[i];
      // A slot that fits is kept, so a text slot grown by an earlier run stays grown. One that
      // does not fit starts over from the declared slot: after a text was sent for an INTEGER
      // parameter, the next integer gets the INTEGER slot back.
      const Slot sl = fits(v, s.in[i]) ? s.in[i] : slot_for(v, s.described[i]);
      // Marked nullable in every case, so that a later NULL can use the same message.
      b->setType(w, i, sl.type | 1u);
      b->setLength(w, i, sl.length);
      b->setScale(w, i, sl.scale);
      if (sl.type == SQL_BLOB || is_text_type(sl.type)) b->setCharSet(w, i, sl.charset);
      if (sl.type == SQL_BLOB) b->setSubType(w, i, sl.subtype);
    }
    fb::IMessageMetadata* m = c.status.failed() ? nullptr : b->getMetadata(w);
    // Released before the check, which may throw.
    b->release();
    c.check();
    // The new layout is read completely before the old message is given up. If reading fails, the
    // new metadata is released and the statement still has its former message, layout and buffer
    // in agreement.
    std::vector<Slot> layout;
    try {
      layout = read_layout(w, m, c);
    } catch (...) {
      m->release();
      throw;
    }
    unsigned len = m->getMessageLength(w);
    if (s.in_meta) s.in_meta->release();
    s.in_meta = m;
    s.in = std::move(layout);
    s.in_buf.assign(len, 0);
  }

  // Taken after the rebuild, as assign() may move the buffer.
  unsigned char* buf = s.in_buf.data();
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = params[i];
    const Slot& sl = s.in[i];
    unsigned char* p = buf + sl.offset;
    if (v.is_null()) {
      // The indicator alone says NULL, so the slot's type does not matter and its data bytes may
      // still be those of an earlier run.
      store<int16_t>(buf + sl.null_offset, -1);
      continue;
    }
    store<int16_t>(buf + sl.null_offset, 0);
    switch (sl.type) {
      case SQL_BOOLEAN:
        *p = v.as_bool() ? 1 : 0;
        break;
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        int64_t x;
        int from = v.kind() == Value::Kind::Decimal ? -6 : 0;
        if (!rescale_exact(v.as_int64(), from, sl.scale, sl.type, &x)) {
          throw core::errorf("parameter {}: the value does not fit the message", i + 1);
        }
        if (sl.type == SQL_SHORT) store<int16_t>(p, static_cast<int16_t>(x));
        else if (sl.type == SQL_LONG) store<int32_t>(p, static_cast<int32_t>(x));
        else store<int64_t>(p, x);
        break;
      }
      case SQL_DOUBLE:
        store<double>(p, v.as_double());
        break;
      case SQL_VARYING: {
        const std::string& t = v.text();
        // A VARYING is a two-byte length followed by the bytes, with no terminator. fits() or
        // slot_for has made sure the slot holds the text, so neither the length nor the copy can
        // overrun.
        store<uint16_t>(p, static_cast<uint16_t>(t.size()));
        std::memcpy(p + 2, t.data(), t.size());
        break;
      }
      case SQL_BLOB:
        // Each bind writes a new blob, also when run_statement runs the same statement a second
        // time.
        write_blob(c, tra, v.text(), p);
        break;
      case SQL_TYPE_DATE:
      case SQL_TIMESTAMP: {
        const core::CivilTime& t = v.time();
        if (!valid_civil(t)) throw core::errorf("parameter {}: invalid date or time", i + 1);
        store<int32_t>(p, encode_date(t.year, t.month, t.day));
        if (sl.type == SQL_TIMESTAMP) store<uint32_t>(p + 4, v.kind() == Value::Kind::Date ? 0 : encode_time(t));
        break;
      }
      default:
        throw core::errorf("parameter {}: cannot bind this value to a parameter of SQL type {}", i + 1, sl.type);
    }
  }
}

// CHAR comes padded to its byte length; cut it to its length in characters.
std::size_t char_bytes(const unsigned char* p, std::size_t len, unsigned charset) {
  // The declared length counts the widest form of each character. A UTF-8 CHAR(3) is 12 bytes
  // long; holding "Aé" it has three characters in 4 bytes: A, the two bytes of é, and one padding
  // blank. The padding beyond is cut, while blanks within the declared characters stay.
  unsigned per = charset == kCharsetUtf8 ? 4 : charset == kCharsetUnicodeFss ? 3 : 1;
  if (per == 1) return len;
  std::size_t chars = len / per, i = 0, k = 0;
  while (i < len && k < chars) {
    unsigned char b = p[i];
    // The lead byte tells the length of the character. A byte that starts no valid sequence counts
    // as one character so that the loop moves on; a sequence cut short at the end can carry i past
    // len, hence the min below.
    std::size_t step = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    i += step;
    ++k;
  }
  return std::min(i, len);
}

// Appends the blob's bytes to the arena, after whatever earlier cells put there. Each turn makes
// room for 32768 bytes and then trims to what was received. A segment that arrives in part is no
// error: the next turn fetches its rest.
void read_blob(Conn& c, fb::ITransaction* tra, ISC_QUAD id, std::string& arena) {
  c.status.reset();
  fb::IBlob* b = c.att->openBlob(&c.status.w, tra, &id, 0, nullptr);
  c.check();
  for (;;) {
    std::size_t pos = arena.size();
    arena.resize(pos + 32768);
    unsigned got = 0;
    int r = b->getSegment(&c.status.w, 32768, arena.data() + pos, &got);
    arena.resize(pos + got);
    if (r == fb::IStatus::RESULT_NO_DATA) break;
    if (r == fb::IStatus::RESULT_ERROR) {
      DbError e = status_error(c.status.st);
      b->release();
      // This error does not go through c.check(), so the connection's broken mark is set here.
      if (std::any_of(e.codes().begin(), e.codes().end(), is_broken_code)) c.broken = true;
      throw e;
    }
  }
  b->close(&c.status.w);
  // All the data has been read by now, so a failed close costs just the release and the row is
  // kept.
  if (c.status.failed()) {
    b->release();
    c.status.reset();
  }
}

// Appends one row to the result. Every column adds exactly one cell, a NULL its default cell, so
// the cell of row r and column j is at r * cols + j. Text is held as offset and length in the
// shared arena instead of as a pointer, because the arena moves when it grows.
void decode_row(Conn& c, fb::ITransaction* tra, const Stmt& s, detail::ResultData& d) {
  const unsigned char* buf = s.out_buf.data();
  for (std::size_t j = 0; j < s.out.size(); ++j) {
    const Slot& sl = s.out[j];
    detail::Cell cell;
    const unsigned char* p = buf + sl.offset;
    if (sl.type == SQL_NULL || load<int16_t>(buf + sl.null_offset) != 0) {
      d.cells.push_back(cell);
      continue;
    }
    switch (sl.type) {
      case SQL_TEXT:
      case SQL_VARYING: {
        std::size_t len = sl.length;
        if (sl.type == SQL_VARYING) {
          len = load<uint16_t>(p);
          p += 2;
        } else {
          len = char_bytes(p, len, sl.charset);
        }
        cell.kind = detail::CellKind::Text;
        cell.off = d.arena.size();
        cell.len = static_cast<uint32_t>(len);
        d.arena.append(reinterpret_cast<const char*>(p), len);
        break;
      }
      case SQL_SHORT:
        cell.kind = detail::CellKind::Int;
        cell.i = load<int16_t>(p);
        cell.scale = static_cast<int8_t>(sl.scale);
        break;
      case SQL_LONG:
        cell.kind = detail::CellKind::Int;
        cell.i = load<int32_t>(p);
        cell.scale = static_cast<int8_t>(sl.scale);
        break;
      case SQL_INT64:
        cell.kind = detail::CellKind::Int;
        cell.i = load<int64_t>(p);
        cell.scale = static_cast<int8_t>(sl.scale);
        break;
      case SQL_FLOAT:
        cell.kind = detail::CellKind::Double;
        cell.d = load<float>(p);
        break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        cell.kind = detail::CellKind::Double;
        cell.d = load<double>(p);
        break;
      case SQL_BOOLEAN:
        cell.kind = detail::CellKind::Bool;
        cell.i = *p ? 1 : 0;
        break;
      case SQL_TYPE_DATE:
        cell.kind = detail::CellKind::Date;
        cell.i = load<int32_t>(p);
        break;
      case SQL_TYPE_TIME:
        cell.kind = detail::CellKind::Time;
        cell.i = load<uint32_t>(p);
        break;
      case SQL_TIMESTAMP:
        cell.kind = detail::CellKind::Timestamp;
        // Date in the upper 32 bits, time of day in the lower: day 1 at 00:01:01.5 is 4294967296 +
        // 615000. Packed this way, timestamps compare in order of time, also for the negative days
        // before 1858-11-17. The time is loaded unsigned so that no sign bits reach the date.
        cell.i = (static_cast<int64_t>(load<int32_t>(p)) << 32) | load<uint32_t>(p + 4);
        break;
      case SQL_BLOB: {
        cell.kind = detail::CellKind::Text;
        cell.off = d.arena.size();
        read_blob(c, tra, load<ISC_QUAD>(p), d.arena);
        cell.len = static_cast<uint32_t>(d.arena.size() - cell.off);
        break;
      }
      default:
        throw core::errorf("column \"{}\": SQL type {} is not supported", (*s.names)[j], sl.type);
    }
    d.cells.push_back(cell);
  }
  ++d.rows;
}

std::string first_keyword(std::string_view sql);

// A statement that changes the schema, told by its first word (prepare
// tells again by its type).
bool isSchemaChangeText(std::string_view sql) {
  const std::string k = first_keyword(sql);
  return k == "CREATE" || k == "ALTER" || k == "DROP" || k == "RECREATE" || k == "COMMENT" || k == "GRANT" ||
         k == "REVOKE";
}

// The statement's first word, upper-cased, past blanks and comments.
std::string first_keyword(std::string_view sql) {
  // Opening brackets are skipped as well, so "(SELECT" gives SELECT, and "-- note", a line break
  // and "insert" give INSERT. The result is empty when a comment never ends or the text goes on
  // with something other than a letter.
  std::size_t i = 0, n = sql.size();
  for (;;) {
    while (i < n && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    if (i + 1 < n && sql[i] == '-' && sql[i + 1] == '-') {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) return {};
      continue;
    }
    if (i + 1 < n && sql[i] == '/' && sql[i + 1] == '*') {
      i = sql.find("*/", i + 2);
      if (i == std::string_view::npos) return {};
      i += 2;
      continue;
    }
    break;
  }
  std::string w;
  while (i < n && std::isalpha(static_cast<unsigned char>(sql[i])))
    w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
  return w;
}

// The placeholders given an integer beyond the range of the INTEGER or
// SMALLINT Firebird made of them (ids that no such column can hold).
std::vector<std::size_t> integers_beyond_their_params(const Stmt& s, const Params& params) {
  std::vector<std::size_t> out;
  // The lengths may differ here: this runs before bind has compared the number of parameters.
  const std::size_t n = std::min(params.size(), s.described.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = params[i];
    const Slot& d = s.described[i];
    if (v.kind() != Value::Kind::Int32 && v.kind() != Value::Kind::Int64) continue;
    if ((d.type != SQL_SHORT && d.type != SQL_LONG) || d.scale != 0) continue;
    int64_t ignored;
    // For an INTEGER placeholder 3000000000 is listed and 2000000000 is not.
    if (!rescale_exact(v.as_int64(), 0, 0, d.type, &ignored)) out.push_back(i);
  }
  return out;
}

// A statement of the cache, or one of its own (DDL and overflow).
struct StmtRef {
  // Points at owned when that is set, otherwise into the connection's cache, where a later prepare
  // may evict it.
  Stmt* s = nullptr;
  std::unique_ptr<Stmt> owned;
};

// Finds the statement in the connection's cache or prepares it there. The key is the caller's own
// text, not the one with rewritten names, so a repeated call is found without rewriting again. On
// a miss the layouts, buffers and column names are set up once and reused by later runs.
StmtRef prepare(Tx::State& t, std::string_view sql) {
  Conn& c = *t.conn;
  Database::Impl& db = *t.db;
  // A changed epoch makes every statement cached on this connection stale, so they are dropped
  // before the lookup could return one.
  if (c.epoch != db.stmt_epoch.load()) {
    // The transaction running this statement may be the kept read one.
    c.flush_statements(false);
    c.epoch = db.stmt_epoch.load();
  }
  StmtRef r;
  if (auto it = c.index.find(sql); it != c.index.end()) {
    // Splicing moves the list node itself, so the iterator stored in the index stays valid.
    c.lru.splice(c.lru.begin(), c.lru, it->second);
    r.s = it->second->get();
    return r;
  }

  NameMapping mapped;
  std::string text = rewrite_long_names(sql, &mapped);
  db.remember_names(mapped);

  auto s = std::make_unique<Stmt>();
  s->key = std::string(sql);
  fb::CheckStatusWrapper* w = &c.status.w;
  c.status.reset();
  s->st = c.att->prepare(w, t.tra, static_cast<unsigned>(text.size()), text.c_str(), SQL_DIALECT_V6,
                         fb::IStatement::PREPARE_PREFETCH_METADATA);
  c.check();
  s->type = s->st->getType(w);
  s->has_cursor = (s->st->getFlags(w) & fb::IStatement::FLAG_HAS_CURSOR) != 0;
  {
    std::string k = first_keyword(sql);
    s->dml = k == "INSERT" || k == "UPDATE" || k == "DELETE" || k == "MERGE";
  }
  s->desc_in = s->st->getInputMetadata(w);
  c.check();
  s->out_meta = s->st->getOutputMetadata(w);
  c.check();
  s->described = read_layout(w, s->desc_in, c);
  s->in = s->described;
  // The described and the current message start as the same object but are released separately:
  // bind replaces in_meta and still needs desc_in to build from. Hence the second reference.
  s->desc_in->addRef();
  s->in_meta = s->desc_in;
  s->in_buf.assign(s->desc_in->getMessageLength(w), 0);
  s->out = read_layout(w, s->out_meta, c);
  s->out_buf.assign(s->out_meta->getMessageLength(w), 0);
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(s->out.size());
  for (unsigned i = 0; i < s->out.size(); ++i) {
    const char* a = s->out_meta->getAlias(w, i);
    std::string name = a ? a : "";
    // An alias of exactly this length may be a shortened name, so the full one is looked up among
    // the remembered names.
    if (name.size() == kMaxNameBytes) name = db.full_name_of(name);
    names->push_back(std::move(name));
  }
  c.check();
  s->names = std::move(names);

  // Left to the caller instead of the cache, so that emptying the cache before the DDL runs does
  // not take this statement with it.
  if (s->type == isc_info_sql_stmt_ddl) {
    r.owned = std::move(s);
    r.s = r.owned.get();
    return r;
  }
  r.s = s.get();
  // Fixed at this point: bind may enlarge in_buf later, and eviction has to subtract exactly what
  // was added.
  s->weight = statementWeight(s->key.size(), s->in_buf.size() + s->out_buf.size());
  c.cached_bytes += s->weight;
  c.lru.push_front(std::move(s));
  // The index key is a view into the statement's own key. That string lives in the heap object, so
  // moving the pointer into the list left it in place; below, the index entry has to go before the
  // statement does.
  c.index.emplace(std::string_view(r.s->key), c.lru.begin());
  // The newest stays, whatever its weight: the caller runs it next.
  while (c.lru.size() > 1 &&
         (c.lru.size() > db.opts.statement_cache_size || c.cached_bytes > db.opts.statement_cache_bytes)) {
    c.cached_bytes -= c.lru.back()->weight;
    c.index.erase(std::string_view(c.lru.back()->key));
    c.lru.back()->release(!c.broken);
    c.lru.pop_back();
  }
  return r;
}

}  // namespace

// Counts years from March, so the leap day falls at the end, and groups them into eras of 400
// years or 146097 days. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080;
// 584388 + 135080 - 719468 is 0, and adding 40587 gives the result.
int32_t encode_date(int y, int m, int d) {
  // Days since 1858-11-17, Firebird's day zero.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days_since_1970 = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  return static_cast<int32_t>(days_since_1970 + 40587);
}

// The inverse of encode_date: 40587 gives era 4, doe 135080, yoe 369 and doy 306, hence
// 1970-01-01.
void decode_date(int32_t date, int* y, int* m, int* d) {
  int64_t z = static_cast<int64_t>(date) - 40587 + 719468;
  // Rounds down for negative z too, where plain division would round towards zero and pick the
  // wrong era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months since March: 0 is March and 10 is January. January and February belong to the following
  // calendar year, which the last line adds.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yy + (*m <= 2));
}

namespace {
// Plain tallies that order no other data, so relaxed access is enough. The per-thread count needs
// no atomic, as each thread touches its own.
std::atomic<uint64_t> g_statementsRun{0};
thread_local uint64_t t_statementsRun = 0;
std::atomic<uint64_t> g_rowsRead{0};
std::atomic<StatementObserver> g_observer{nullptr};
}  // namespace

uint64_t statementsRun() noexcept { return g_statementsRun.load(std::memory_order_relaxed); }
uint64_t statementsRunOnThisThread() noexcept { return t_statementsRun; }
uint64_t rowsRead() noexcept { return g_rowsRead.load(std::memory_order_relaxed); }
void setStatementObserver(StatementObserver observer) noexcept { g_observer.store(observer); }

namespace {

// Runs the statement once on the transaction's connection: prepare, bind, then either a cursor
// read to its end or a single execute. For a cursor affected counts the rows fetched, otherwise
// the records touched by DML. A database error may also mark the connection broken or the schema
// cache stale before it is passed on.
RunResult run_statement_once(Tx::State& t, const core::Context& ctx, std::string_view sql, const Params& params,
                             Want want) {
  Conn& c = *t.conn;
  RunResult res;
  try {
    CancelScope cs(c, ctx);
    // Chosen from the text because preparing already uses the engine, before the statement's type
    // is known. DDL that the first word did not reveal asks for its turn alone further down.
    EngineTurn turn(isSchemaChangeText(sql) ? EngineTurn::Kind::Alone : EngineTurn::Kind::Shared);
    StmtRef ref = prepare(t, sql);
    if (auto wide = integers_beyond_their_params(*ref.s, params); !wide.empty()) {
      // The widened text is a statement of its own with its own cache entry. When no widened text
      // comes back, the first statement is used.
      if (std::string widened = widen_integer_params(sql, wide); !widened.empty()) ref = prepare(t, widened);
    }
    Stmt& s = *ref.s;
    // Tells run_statement that an empty result may be tried again. A plain INSERT is left out; DML
    // with RETURNING, which reports another type, is recognised by its keyword.
    res.repeatable = s.type == isc_info_sql_stmt_select || s.type == isc_info_sql_stmt_select_for_upd ||
                     s.type == isc_info_sql_stmt_update || s.type == isc_info_sql_stmt_delete ||
                     (s.dml && s.type != isc_info_sql_stmt_insert);
    switch (s.type) {
      case isc_info_sql_stmt_start_trans:
      case isc_info_sql_stmt_commit:
      case isc_info_sql_stmt_rollback:
        throw core::Error("transaction statements are not run as SQL; use the transaction's commit or rollback");
      case isc_info_sql_stmt_ddl:
        turn.alone();
        // Firebird refuses to change an object that a prepared statement uses.
        t.db->flush_all_statements(&c);
        // Set before the statement runs, so a DDL that fails, or any later database error in this
        // transaction, marks the connection broken below.
        t.ran_ddl = true;
        // Told again once the transaction ends: a probe that ran between
        // here and the commit may have seen the old schema.
        noteSchemaDDL(sql, t.ddl_removes);
        break;
      default:
        break;
    }
    bind(c, s, t.tra, params);

    fb::CheckStatusWrapper* w = &c.status.w;
    const bool keep = want != Want::Exec;
    if (keep) {
      res.data = std::make_shared<detail::ResultData>();
      res.data->names = s.names;
      res.data->cols = s.out.size();
    }
    if (s.has_cursor) {
      c.status.reset();
      fb::IResultSet* rs = s.st->openCursor(w, t.tra, s.in_meta, s.in_buf.data(), s.out_meta, 0);
      c.check();
      try {
        for (;;) {
          int r = rs->fetchNext(w, s.out_buf.data());
          if (r == fb::IStatus::RESULT_NO_DATA) break;
          if (r != fb::IStatus::RESULT_OK) c.check();
          ++res.affected;
          if (keep) decode_row(c, t.tra, s, *res.data);
          // The rest is never fetched, so affected is at most 1 here.
          if (want == Want::OneRow) break;
        }
      } catch (...) {
        // A separate status keeps this close away from the connection's own, and the error already
        // under way is the one the caller gets.
        Status s2;
        rs->close(&s2.w);
        if (s2.failed()) rs->release();
        throw;
      }
      if (keep) g_rowsRead.fetch_add(res.data->rows, std::memory_order_relaxed);
      c.status.reset();
      rs->close(w);
      if (c.status.failed()) {
        // Released first, because the check throws.
        rs->release();
        c.check();
      }
    } else {
      c.status.reset();
      s.st->execute(w, t.tra, s.in_meta, s.in_buf.data(), s.out_meta, s.out.empty() ? nullptr : s.out_buf.data());
      c.check();
      // DML with RETURNING reports a procedure call; its row exists only
      // when a record was touched.
      bool dml = s.dml || s.type == isc_info_sql_stmt_insert || s.type == isc_info_sql_stmt_update ||
                 s.type == isc_info_sql_stmt_delete;
      if (dml) {
        res.affected = static_cast<int64_t>(s.st->getAffectedRecords(w));
        c.check();
      }
      if (keep && !s.out.empty() && (!dml || res.affected > 0)) decode_row(c, t.tra, s, *res.data);
    }
    cs.end();
  } catch (const DbError& e) {
    // A DDL statement refused because its object is in use leaves this
    // attachment holding the object; a fresh attachment can retry.
    if (is_object_in_use(e) || t.ran_ddl) c.broken = true;
    // A table or column that is not there: what this process remembers of
    // the schema may be stale (dropped behind its back).
    if (e.sqlcode() == -204 || e.sqlcode() == -206) noteUnknownObject(e.text(), e.sqlcode() == -206);
    rethrow_with_context(ctx);
  } catch (...) {
    rethrow_with_context(ctx);
  }
  return res;
}

bool foundNothing(const RunResult& r, Want want) {
  // Exec keeps no rows, so its count decides; the other modes go by the rows decoded.
  return want == Want::Exec ? r.affected == 0 : !r.data || r.data->rows == 0;
}

}  // namespace

// The engine can lose a record that other attachments are changing at that
// moment (its older version purged while a read-committed statement was on
// its way to it): a read answers no row for a row that is there, an update
// touches nothing or fails with "no current record". In a transaction that
// writes, what it then decides (a refusal as not found, a second insert of
// the same key) would be wrong, so such a statement runs once more: a read,
// update or delete that found nothing changed nothing, and a failed
// statement undid its own work. Counted as one statement.
RunResult run_statement(Tx::State& t, const core::Context& ctx, std::string_view sql, const Params& params, Want want) {
  g_statementsRun.fetch_add(1, std::memory_order_relaxed);
  ++t_statementsRun;
  // Called once per statement, before it runs, and not again for a second attempt.
  if (StatementObserver o = g_observer.load(std::memory_order_relaxed)) o(sql);
  // In a read-only transaction nothing is decided from the answer that would then be written, so
  // one run is enough.
  if (!t.writable) return run_statement_once(t, ctx, sql, params, want);
  try {
    RunResult r = run_statement_once(t, ctx, sql, params, want);
    if (!r.repeatable || !foundNothing(r, want)) return r;
  } catch (const std::exception& e) {
    // Other errors, and any error after the context was cancelled or ran out, go straight to the
    // caller.
    if (!is_no_current_record(e) || !ctx.err().empty()) throw;
  }
  // The second outcome stands, whether empty or an error. An UPDATE that truly matches no row
  // therefore runs twice and then reports 0.
  return run_statement_once(t, ctx, sql, params, want);
}

}  // namespace qorvan::db
