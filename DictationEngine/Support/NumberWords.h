#pragma once

#include "DictationEngine/Support/TextUtilities.h"

#include <QString>

// The number-word transforms of the text clean-up rules, each taking the captures of
// one regular-expression match.

// The value of a run of English number words (entry 0), in decimal digits:
// "twenty-five" → "25", "one hundred and five" → "105", "hundred" → "100".
QString spelledNumberDigits(const RegexCaptures& captures);
// Group 1, an English number word (zero to ninety), lower-cased and given as digits.
// A word outside the table leaves the whole match unchanged.
QString numberWordDigits(const RegexCaptures& captures);
// Group 1, a native Korean hour word (한 … 열두), as digits followed by "시". A word
// outside the table leaves the whole match unchanged.
QString koreanHourDigits(const RegexCaptures& captures);
