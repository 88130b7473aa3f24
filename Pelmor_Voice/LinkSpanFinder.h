#pragma once

#include "DictationEngine/Support/TextUtilities.h"

#include <QList>
#include <QString>

// Finds the links, mail addresses, paths and file names that the vocabulary counter blanks
// before it counts words.
//
// The matches are exactly those of `writtenPattern` searched left to right, but found in
// linear time: the written pattern tries its address and file-name alternatives from every
// position of a long token, which costs seconds on one pasted hash or base64 blob. Here
// each alternative keeps its own next match and the earliest one wins, ties going to the
// alternative written first, as in the pattern. Pure; any thread.
class LinkSpanFinder {
public:
    LinkSpanFinder() = delete;

    // The rule as written (ICU syntax), for comparison.
    static const QString& writtenPattern();

    // Every match, in text order, as UTF-16 ranges.
    static QList<TextRange> find(const QString& text);
    // `text` with every match replaced by one blank.
    static QString blanking(const QString& text);
};
