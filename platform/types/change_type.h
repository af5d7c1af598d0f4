#pragma once

#include "platform/types/hresult.h"
#include "platform/types/number_punctuation.h"
#include "platform/types/variant.h"

namespace Platform {

// Converts a value to another type as the platform's VARIANT type conversion does with default
// flags. out is assigned only on success. Rules:
// - the same type: a copy. Target Null: Null. Target Empty: Empty, except from Null.
// - from Null to any other type: TypeMismatch. From Empty: 0, false or empty text.
// - to an integer type: floating-point values round half to even (2.5 -> 2, 3.5 -> 4,
//   -2.5 -> -2); values outside the target's range (NaN included) give Overflow. true is -1,
//   or all bits set for an unsigned target, false is 0.
// - to Bool: any non-zero number is true; text "True" or "False" in any letter case, else a
//   number.
// - to R4/R8: the nearest value; a finite value beyond the R4 range gives Overflow.
// - from text, up to its first NUL: see detail::ParseNumberText (blanks, sign, thousands
//   separator, decimal point, exponent, &H and &O). Decimal text converts to integers exactly,
//   before rounding, so every 64-bit value can be read.
// - to text: integers in decimal, true as "-1" and false as "0", R8 with 15 and R4 with 7
//   significant digits (0.1 -> "0.1", 1e20 -> "1E+20").
// The punctuation decides the decimal point and the thousands separator of texts; the short form
// uses the user locale's. In the C locale there is no thousands separator, so "1,000" is not a
// number there.
HResult ChangeType(const Variant& in, VarType target, Variant& out,
                   const NumberPunctuation& punctuation);
HResult ChangeType(const Variant& in, VarType target, Variant& out);

}  // namespace Platform
