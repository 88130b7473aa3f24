// LocalHistoryImporter: counting the terms of one text.
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include "DictationEngine/Support/TextUtilities.h"
#include "Pelmor_Voice/LinkSpanFinder.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace {

// Recency weight halves every 45 days of age. A message 90 days old adds exp2(-2) = 0.25 to its
// term's weight, and one from today adds 1.
constexpr double halfLifeDays = 45;
// Undated messages are weighted as a year old: exp2(-365/45) ≈ 0.0036.
constexpr double undatedAgeDays = 365;
// These length bounds are in UTF-16 units for a Latin word to be recorded. Words outside them
// still join the word list used for phrases.
constexpr qsizetype shortestWord = 2;
constexpr qsizetype longestWord = 30;

const Regex& codeFencePattern()
{
    // The match is lazy, so each fence pairs with the next one and the text between goes. A fence
    // with no partner is left in place.
    static const Regex pattern(QStringLiteral(R"re(```[\s\S]*?```)re"));
    return pattern;
}

const Regex& tagPattern()
{
    // This matches a bracketed span of 1 to 80 characters with no '>' inside. A '<' with no '>'
    // within 80 characters is left alone.
    static const Regex pattern(QStringLiteral(R"re(<[^>]{1,80}>)re"));
    return pattern;
}

const Regex& placeholderOrDrivePathPattern()
{
    // This matches a bracketed placeholder starting with Image, Pasted text or File (at most 40
    // more characters before the ']'), or a drive-letter path up to the next whitespace.
    static const Regex pattern(QStringLiteral(R"re(\[(?:Image|Pasted text|File)[^\]]{0,40}\]|[A-Za-z]:\\\S+)re"));
    return pattern;
}

const Regex& latinWordPattern()
{
    // A word starts with an ASCII letter. Hyphens, apostrophes, '&' or '.' may join it to further
    // alphanumeric runs, and no letter, digit or underscore may touch either end. So "AT&T" and
    // "node.js" are one word each, while "x_y" gives none.
    static const Regex pattern(
        QStringLiteral(R"re((?<![A-Za-z0-9_])[A-Za-z][A-Za-z0-9]*(?:[-'’&.][A-Za-z0-9]+)*(?![A-Za-z0-9_]))re"));
    return pattern;
}

bool isHangulSyllable(QChar c)
{
    return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3;
}

bool containsHangulSyllable(QStringView text)
{
    return std::any_of(text.begin(), text.end(), isHangulSyllable);
}

// "^[0-9A-Fa-f]{6,}$"
bool isHexRun(QStringView word)
{
    // Any word of six or more characters drawn only from 0-9, a-f and A-F is skipped. That catches
    // "deadbeef" and also an ordinary word such as "Facade".
    return word.size() >= 6 && std::all_of(word.begin(), word.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
           });
}

bool isCapitalLetter(QChar c)
{
    return c >= u'A' && c <= u'Z';
}

bool isLowercaseLetter(QChar c)
{
    return c >= u'a' && c <= u'z';
}

char32_t codePointAt(const QString& text, qsizetype index)
{
    // A valid surrogate pair is joined so ICU sees the real code point. A lone surrogate is passed
    // on as its own unit.
    if (index + 1 < text.size() && text.at(index).isHighSurrogate() && text.at(index + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(index), text.at(index + 1));
    return text.at(index).unicode();
}

char32_t codePointBefore(const QString& text, qsizetype index)
{
    if (index >= 2 && text.at(index - 1).isLowSurrogate() && text.at(index - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(index - 2), text.at(index - 1));
    return text.at(index - 1).unicode();
}

// A sentence end counts only where it is a character of its own: a line feed after a
// carriage return is one character with it, and a mark may extend a full stop.
bool endsSentenceAt(const QString& text, qsizetype index)
{
    const QChar c = text.at(index);
    if (c == u'\n')
        return index == 0 || text.at(index - 1) != u'\r';
    if (c != u'.' && c != u'!' && c != u'?' && c != u'\u3002')
        return false;
    if (index + 1 < text.size()) {
        // A following combining mark, joiner or spacing mark binds to the stop, so "." followed by
        // such a mark does not split there.
        const auto next = u_getIntPropertyValue(UChar32(codePointAt(text, index + 1)), UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (next == U_GCB_EXTEND || next == U_GCB_ZWJ || next == U_GCB_SPACING_MARK)
            return false;
    }
    if (index > 0) {
        const auto previous = u_getIntPropertyValue(UChar32(codePointBefore(text, index)), UCHAR_GRAPHEME_CLUSTER_BREAK);
        // A Prepend character before the stop binds to it in the same way.
        if (previous == U_GCB_PREPEND)
            return false;
    }
    return true;
}

QList<QStringView> sentences(const QString& text)
{
    QList<QStringView> pieces;
    qsizetype start = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (!endsSentenceAt(text, index))
            continue;
        // The end character itself belongs to no piece, and empty pieces are dropped. So "Hi!! Ok"
        // gives "Hi" and " Ok".
        if (index > start)
            pieces.append(QStringView(text).mid(start, index - start));
        start = index + 1;
    }
    // Text after the last end, or the whole text when there is no end, forms the final piece.
    if (start < text.size())
        pieces.append(QStringView(text).mid(start));
    return pieces;
}

} // namespace

const QStringList& LocalHistoryImporter::particles()
{
    // This is built once. Sorting longest first makes the first match in `ingest` the longest
    // particle, so "에서는" is tried before "는", and `stable_sort` keeps listed order among equal
    // lengths.
    static const QStringList ordered = [] {
        QStringList list = QStringLiteral(
                               "은 는 이 가 을 를 에 의 로 으로 도 만 과 와 랑 이랑 에서 에게 한테 께 까지 부터 처럼 보다 이나 나 "
                               "이랑은 에는 에서는 으로는 로는 한테는 이라고 라고 이라는 라는 이에요 예요 이야 야 이고 고 이죠 죠 "
                               "하고 이요 요 들 들이 들을 들은 들도")
                               .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Hangul syllables are one character each, so the length in units is the length.
        std::stable_sort(list.begin(), list.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return list;
    }();
    return ordered;
}

std::optional<double> LocalHistoryImporter::ageInDays(const std::optional<QDateTime>& date, const QDateTime& now)
{
    if (!date)
        return std::nullopt;
    // `msecsTo` is negative for a date after `now`. The max clamps such future dates to age 0,
    // giving weight 1.
    const double seconds = double(date->msecsTo(now)) / 1000.0;
    return std::max(0.0, seconds / 86'400.0);
}

QString LocalHistoryImporter::Counter::record(const QString& key, const QString& form,
                                              const std::optional<QDateTime>& date)
{
    // Each call adds one occurrence, one use of the exact `form`, and the recency weight. The key
    // is returned so callers can reach the same entry again.
    Stats& stats = tokens[key];
    stats.count += 1;
    const double age = ageInDays(date, now).value_or(undatedAgeDays);
    stats.forms[form] += 1;
    stats.weight += std::exp2(-age / halfLifeDays);
    return key;
}

void LocalHistoryImporter::Counter::ingest(const QString& text, const std::optional<QDateTime>& date)
{
    const QString blank = QStringLiteral(" ");
    // Blanking with spaces rather than deleting keeps neighbouring words apart. A period inside a
    // removed path or code block then can no longer end a sentence.
    QString cleaned = codeFencePattern().replacingAll(text, blank);
    cleaned = tagPattern().replacingAll(cleaned, blank);
    cleaned = placeholderOrDrivePathPattern().replacingAll(cleaned, blank);
    cleaned = LinkSpanFinder::blanking(cleaned);
    // Every ingested text counts as a message, even one that yields no terms.
    messages += 1;

    const QStringList& endings = particles();
    for (const QStringView sentenceView : sentences(cleaned)) {
        const QString sentence = sentenceView.toString();

        // Latin words: every match joins the word list, kept or not, for the phrases.
        QStringList words;
        const QList<RegexMatch> matches = regexMatchList(latinWordPattern(), sentence);
        for (qsizetype i = 0; i < matches.size(); ++i) {
            const TextRange range = matches.at(i).ranges.value(0).value_or(TextRange {});
            const QString word = sentence.mid(range.start, range.length);
            words.append(word);
            // Only ASCII letters, digits and joiners match: one unit is one character.
            if (word.size() < shortestWord || word.size() > longestWord || isHexRun(word))
                continue;
            // Only the sentence's first match counts as its opener, and only when no Hangul
            // precedes it. Its initial capital is then not taken as evidence of a mid-sentence
            // capital.
            const bool opensSentence
                = i == 0 && !containsHangulSyllable(QStringView(sentence).left(range.start));
            // The term is recorded under its lowercase key, and then the same entry gets its case
            // tallies. A mixed word like "iPhone" adds to neither tally.
            Stats& stats = tokens[record(word.toLower(), word, date)];
            if (isCapitalLetter(word.front()) && !opensSentence)
                stats.capMid += 1;
            else if (std::none_of(word.begin(), word.end(), isCapitalLetter))
                stats.lower += 1;
        }

        // Capitalised phrases of two, then three words that are not all acronyms.
        for (qsizetype length : { 2, 3 }) {
            // Runs are taken over every match, short or hex words included. "New York" yields the
            // phrase "new york", while "NASA JPL" yields none because no word has a lowercase
            // letter.
            for (qsizetype first = 0; first + length <= words.size(); ++first) {
                const QStringList run = words.mid(first, length);
                const bool allCapitalised
                    = std::all_of(run.begin(), run.end(), [](const QString& w) { return isCapitalLetter(w.front()); });
                const bool anyLowercase = std::any_of(run.begin(), run.end(), [](const QString& w) {
                    return std::any_of(w.begin(), w.end(), isLowercaseLetter);
                });
                if (!allCapitalised || !anyLowercase)
                    continue;
                const QString form = run.join(QLatin1Char(' '));
                record(form.toLower(), form, date);
            }
        }

        // Hangul words, each without at most one trailing particle.
        for (qsizetype index = 0; index < sentence.size();) {
            if (!isHangulSyllable(sentence.at(index))) {
                ++index;
                continue;
            }
            qsizetype end = index;
            while (end < sentence.size() && isHangulSyllable(sentence.at(end)))
                ++end;
            const QString run = sentence.mid(index, end - index);
            QString stem = run;
            for (const QString& particle : endings) {
                // A particle is cut only when at least two syllables remain. A three-syllable run
                // ending in "는" loses it, while a two-syllable one is kept whole.
                if (run.size() > particle.size() + 1 && run.endsWith(particle)) {
                    stem.chop(particle.size());
                    break;
                }
            }
            // Since a cut always leaves two syllables, this drops only one-syllable runs. The key
            // is the stem and the recorded form is the whole run.
            if (stem.size() >= 2)
                record(stem, run, date);
            index = end;
        }
    }
}
