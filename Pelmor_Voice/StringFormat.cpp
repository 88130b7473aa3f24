/*
 * Expands printf-style placeholders in a table text with typed arguments and no locale. apply
 * scans the text once: it copies plain characters, turns "%%" into "%", and hands each other '%'
 * to parsePlaceholder. A parsed placeholder picks its argument by position or by a running
 * counter. render then formats it, through QString::asprintf when the argument type fits the
 * conversion and as padded plain text otherwise. Anything that does not parse, or has no argument,
 * is copied as written.
 */
#include "Pelmor_Voice/StringFormat.h"

#include <QLocale>

#include <cmath>
#include <optional>

namespace {

// Large enough for any real text, small enough that a bad table cannot ask for gigabytes.
constexpr int kMaxWidthOrPrecision = 512;

// One parsed placeholder. A width or precision of -1 means none was written, and the flags keep
// their written order without the "'" flag.
struct Placeholder {
    int position = 0; // 1-based, 0 when sequential
    QString flags;
    int width = -1;
    int precision = -1;
    QChar conversion;
};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Reads a run of digits at `i`; nothing when there is none or it is too large.
std::optional<int> readNumber(const QString& text, qsizetype& i)
{
    // With the cap of 512, "512" reads as 512, while "600" fails at its third digit because 600
    // exceeds the cap.
    const qsizetype start = i;
    qint64 number = 0;
    while (i < text.size() && isDigit(text[i])) {
        number = number * 10 + (text[i].unicode() - u'0');
        if (number > kMaxWidthOrPrecision)
            return std::nullopt;
        ++i;
    }
    // A start with no digit also gives nothing, so callers only need to test the optional.
    if (i == start)
        return std::nullopt;
    return int(number);
}

// Parses the placeholder that starts after a '%' at `i`; on success `i` is past it.
std::optional<Placeholder> parsePlaceholder(const QString& text, qsizetype& i)
{
    Placeholder placeholder;
    qsizetype j = i;

    // An argument position "N$".
    qsizetype probe = j;
    // A leading '0' is a flag, never a position. If the digits are not followed by '$', j stays
    // put and they are read again below as the width, so "%12d" has width 12 and no position.
    if (probe < text.size() && isDigit(text[probe]) && text[probe] != u'0') {
        const auto number = readNumber(text, probe);
        if (number && probe < text.size() && text[probe] == u'$') {
            placeholder.position = *number;
            j = probe + 1;
        }
    }
    while (j < text.size() && QStringView(u"-+ 0#'").contains(text[j])) {
        if (text[j] != u'\'') // digit grouping: not in the POSIX form
            placeholder.flags.append(text[j]);
        ++j;
    }
    // A width over the cap fails the whole placeholder, so "%600d" is copied to the output
    // unchanged.
    if (j < text.size() && isDigit(text[j])) {
        const auto width = readNumber(text, j);
        if (!width)
            return std::nullopt;
        placeholder.width = *width;
    }
    if (j < text.size() && text[j] == u'.') {
        ++j;
        // A lone '.' means precision 0, as in printf, so "%.f" rounds to a whole number.
        if (j < text.size() && isDigit(text[j])) {
            const auto precision = readNumber(text, j);
            if (!precision)
                return std::nullopt;
            placeholder.precision = *precision;
        } else {
            placeholder.precision = 0;
        }
    }
    // Length modifiers change nothing here: every number is formatted at full width.
    while (j < text.size() && QStringView(u"hlqLzjt").contains(text[j]))
        ++j;
    // Text that ends mid-placeholder, such as "50%", fails here and keeps its '%'.
    if (j >= text.size())
        return std::nullopt;
    const QChar conversion = text[j];
    if (!QStringView(u"diuxXocfFeEgGaAs@").contains(conversion))
        return std::nullopt;
    placeholder.conversion = conversion;
    i = j + 1;
    return placeholder;
}

QString plainForm(const FormatArgument::Value& value)
{
    if (const auto* number = std::get_if<qint64>(&value))
        return QString::number(*number);
    // Uses the shortest form that reads back as the same double, so 0.1 gives "0.1".
    if (const auto* number = std::get_if<double>(&value))
        return QString::number(*number, 'g', QLocale::FloatingPointShortest);
    return std::get<QString>(value);
}

QString printfFormat(const Placeholder& p, const char* conversion)
{
    // Rebuilds the placeholder without its position, with the caller's length and conversion in
    // place of the written ones, so "%2$-8.3lx" becomes "%-8.3llx".
    QString format = QStringLiteral("%") + p.flags;
    if (p.width >= 0)
        format += QString::number(p.width);
    if (p.precision >= 0)
        format += u'.' + QString::number(p.precision);
    return format + QLatin1String(conversion);
}

QString padded(QString text, const Placeholder& p)
{
    // Precision cuts the text and width pads it with spaces, on the right under '-': "%-6.3s" with
    // "abcdef" gives "abc   ".
    if (p.precision >= 0 && text.size() > p.precision)
        text.truncate(p.precision);
    if (p.width > text.size()) {
        const QString fill(p.width - text.size(), u' ');
        text = p.flags.contains(u'-') ? text + fill : fill + text;
    }
    return text;
}

QString render(const Placeholder& p, const FormatArgument::Value& value)
{
    // QString::asprintf formats numbers in the C locale whatever the process locale is.
    const QChar c = p.conversion;
    if (QStringView(u"di").contains(c)) {
        if (const auto* number = std::get_if<qint64>(&value))
            return QString::asprintf(qPrintable(printfFormat(p, "lld")), (long long)*number);
        return padded(plainForm(value), p);
    }
    if (QStringView(u"uxXo").contains(c)) {
        if (const auto* number = std::get_if<qint64>(&value)) {
            const char* conversion = c == u'u' ? "llu" : c == u'x' ? "llx" : c == u'X' ? "llX" : "llo";
            // A negative number is converted to unsigned, so -1 under %x prints as
            // ffffffffffffffff.
            return QString::asprintf(qPrintable(printfFormat(p, conversion)), (unsigned long long)*number);
        }
        return padded(plainForm(value), p);
    }
    if (c == u'c') {
        if (const auto* number = std::get_if<qint64>(&value)) {
            // Only nonzero Unicode scalar values become a character; zero, surrogates and values
            // above U+10FFFF show as the number.
            if (*number > 0 && *number <= 0x10FFFF && !QChar::isSurrogate(char32_t(*number))) {
                const char32_t code = char32_t(*number);
                return padded(QString::fromUcs4(&code, 1), p);
            }
        }
        return padded(plainForm(value), p);
    }
    if (QStringView(u"fFeEgGaA").contains(c)) {
        std::optional<double> number;
        if (const auto* d = std::get_if<double>(&value))
            number = *d;
        else if (const auto* i = std::get_if<qint64>(&value))
            number = double(*i);
        if (number) {
            // A one-character C string holding the conversion letter, which here is always one of
            // fFeEgGaA.
            const char conversion[] = {char(c.unicode()), 0};
            return QString::asprintf(qPrintable(printfFormat(p, conversion)), *number);
        }
        return padded(plainForm(value), p);
    }
    return padded(plainForm(value), p); // %@ and %s
}

} // namespace

QString StringFormat::apply(const QString& format, const QList<FormatArgument>& arguments)
{
    QString out;
    out.reserve(format.size());
    qsizetype next = 0; // the next sequential argument
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            out.append(u'%');
            i += 2;
            continue;
        }
        qsizetype end = i + 1;
        const std::optional<Placeholder> placeholder = parsePlaceholder(format, end);
        if (!placeholder) {
            out.append(c); // not a placeholder we know: keep the '%' and go on
            ++i;
            continue;
        }
        // Positional placeholders leave the counter alone, so in "%2$@ %@" the "%@" takes the
        // first argument. Sequential ones advance it even when their argument is missing.
        const qsizetype index = placeholder->position > 0 ? placeholder->position - 1 : next++;
        if (index >= arguments.size())
            out.append(QStringView(format).mid(i, end - i)); // no argument for it: as written
        else
            out.append(render(*placeholder, arguments[index].value()));
        i = end;
    }
    return out;
}
