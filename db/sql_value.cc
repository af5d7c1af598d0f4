/*
 * Turns strings and variants into the values that statements bind, and writes such values out as
 * SQL text for messages. The conversions favour keeping the row: a number SQLite could not hold as
 * such becomes text, and text without a UTF-8 form is repaired, not refused. StatementText objects
 * draw their numbers from one counter shared by the whole process.
 */
#include "db/sql_value.h"

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "platform/types/text.h"

namespace NorvakNetworkTrackingService {
namespace {

void AppendLiteral(std::string& out, const SqlValue& value) {
    if (std::holds_alternative<SqlNull>(value)) {
        out += "NULL";
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        out += std::to_string(*integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        // The digits SQLite itself writes for a bound REAL.
        const std::unique_ptr<char, decltype(&sqlite3_free)> text(sqlite3_mprintf("%!.15g", *real),
                                                                  &sqlite3_free);
        // sqlite3_mprintf returns nullptr when memory runs out; the literal then reads NULL.
        out += text ? text.get() : "NULL";
    } else {
        out += '\'';
        for (const char c : std::get<std::string>(value)) {
            out += c;
            // A quote inside the text is doubled so that it does not end the literal: it's becomes
            // 'it''s'.
            if (c == '\'')
                out += '\'';
        }
        out += '\'';
    }
}

}  // namespace

SqlValue SqlText(std::wstring_view text) {
    // Stored texts are ASCII nearly always: those are copied unit by unit.
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The first unit outside ASCII drops the partial copy and converts the whole text, because
        // it needs more than one byte in UTF-8.
        if (static_cast<std::uint32_t>(text[i]) >= 0x80)
            return Platform::WideToUtf8Lossy(text);
        out[i] = static_cast<char>(text[i]);
    }
    return out;
}

SqlValue VariantToSqlValue(const Platform::Variant& value, MissingValue missing) {
    using Platform::VarType;
    switch (value.Type()) {
        case VarType::Empty:
        case VarType::Null:
            return missing == MissingValue::AsNull ? SqlValue(SqlNull{}) : SqlValue(std::string());
        case VarType::I1:
            return std::int64_t{value.I1()};
        case VarType::UI1:
            return std::int64_t{value.UI1()};
        case VarType::I2:
            return std::int64_t{value.I2()};
        case VarType::UI2:
            return std::int64_t{value.UI2()};
        case VarType::I4:
            return std::int64_t{value.I4()};
        case VarType::Int:
            return std::int64_t{value.Int()};
        case VarType::UI4:
            return std::int64_t{value.UI4()};
        case VarType::UInt:
            return std::int64_t{value.UInt()};
        case VarType::I8:
            return value.I8();
        case VarType::UI8:
            // A cast would turn 18446744073709551615 into -1, so it is kept as text.
            if (value.UI8() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::to_string(value.UI8());
            return static_cast<std::int64_t>(value.UI8());
        case VarType::R4:
        case VarType::R8: {
            const double real = value.Type() == VarType::R4 ? value.R4() : value.R8();
            // SQLite would store a NaN as NULL.
            if (std::isnan(real))
                return std::string("NaN");
            return real;
        }
        case VarType::Bool:
            return std::int64_t{value.Bool() ? 1 : 0};
        case VarType::BStr: {
            const std::wstring& text = value.BStr();
            // Without a NUL, find gives npos and substr takes the whole text.
            return SqlText(std::wstring_view(text).substr(0, text.find(L'\0')));
        }
    }
    return SqlNull{};
}

std::string RenderStatement(std::string_view sql, const std::vector<SqlValue>& values) {
    std::string out;
    out.reserve(sql.size());
    std::size_t next = 0;
    // Multi-byte UTF-8 sequences contain no ASCII bytes, so a byte equal to ? is a real question
    // mark. With the single value 7, "a = ? AND b = ?" becomes "a = 7 AND b = NULL"; surplus
    // values are not read.
    for (const char c : sql) {
        if (c != '?') {
            out += c;
            continue;
        }
        // An unbound parameter is NULL.
        AppendLiteral(out, next < values.size() ? values[next] : SqlValue(SqlNull{}));
        ++next;
    }
    return out;
}

StatementText::StatementText(std::wstring text) : text_(std::move(text)) {
    static std::atomic<std::uint64_t> lastId{0};
    // The increment is atomic, so objects made at once on several threads still get different
    // numbers; the first is 1.
    id_ = ++lastId;
}

}  // namespace NorvakNetworkTrackingService
