#pragma once
// The text rules the calculator applies before and while reading a query.

#include <QStringView>
#include <optional>

namespace ostravane_app::calculator_text {

// The longest query the calculator reads, in user-perceived characters.
inline constexpr qsizetype kMaxCharacters = 200;

// `text` without blanks, tabs and other Unicode space separators at either
// end; line breaks stay.
QStringView trim(QStringView text);

// Whether `text` has more than kMaxCharacters grapheme clusters.
bool too_long(QStringView text);

// The value of `text` when all of it reads as an ASCII decimal number
// (optional "-", digits, optional fraction, optional exponent); none
// otherwise. A magnitude beyond the double's range reads as infinity, one
// below it as zero.
std::optional<double> read_decimal(QStringView text);

}  // namespace ostravane_app::calculator_text
