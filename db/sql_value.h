#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/types/variant.h"

// Values bound to the parameters of a statement, so that outside text never becomes SQL.
// Plain values; distinct objects may be used from any threads.
namespace NorvakNetworkTrackingService {

struct SqlNull {
    bool operator==(const SqlNull&) const = default;
};

// NULL, an integer, a floating-point number, or UTF-8 text.
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string>;

// A statement whose ? parameters take the values in order.
struct BoundStatement {
    std::wstring sql;
    std::vector<SqlValue> values;
};

// The text of a statement run again and again (an insert per event), made once and never
// changed, with a number of its own that no other text gets in the process: a connection finds
// its kept statement by the number instead of reading the text each time.
class StatementText {
  public:
    explicit StatementText(std::wstring text);
    StatementText(const StatementText&) = delete;
    StatementText& operator=(const StatementText&) = delete;

    const std::wstring& Text() const { return text_; }
    std::uint64_t Id() const { return id_; }

  private:
    std::wstring text_;
    std::uint64_t id_;
};

// Text as UTF-8; code units that are no character (a lone surrogate from an event) become
// U+FFFD, so a damaged text still stores its row.
SqlValue SqlText(std::wstring_view text);

// How an Empty or Null variant is stored: NULL where the column allows it, empty text in the
// NOT NULL value columns, where NULL would lose the whole row.
enum class MissingValue { AsNull, AsEmptyText };

// The value of a variant: integers of every width exactly (an unsigned 64-bit value above the
// signed range as its decimal text, which keeps every digit), floating point as a number, a
// boolean as 1 or 0, a string up to its first NUL.
SqlValue VariantToSqlValue(const Platform::Variant& value, MissingValue missing);

// The UTF-8 statement with every ? parameter replaced by its value as an SQL literal, the form
// in which SQLite expands a bound statement; for messages about a statement that could not be
// prepared.
std::string RenderStatement(std::string_view sql, const std::vector<SqlValue>& values);

}  // namespace NorvakNetworkTrackingService
