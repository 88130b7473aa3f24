// The crash-report readers: pure functions over a report's bytes, kept apart from the
// breadcrumb log so that they build without the application around them.
#include "Pelmor_Voice/Diagnostics.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUuid>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace {

constexpr qsizetype maxFramesPerThread = 40;
constexpr qsizetype maxSymbolLength = 249;

// A fixed pattern that must match a whole value; compiled once, shared by all threads
// (an ICU pattern is immutable, and every test makes its own matcher).
class WholeMatch {
public:
    explicit WholeMatch(const char16_t* pattern)
    {
        UParseError parseError {};
        UErrorCode status = U_ZERO_ERROR;
        m_pattern.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parseError, status));
        if (U_FAILURE(status))
            m_pattern.reset();
    }

    bool matches(const QString& value) const
    {
        if (!m_pattern)
            return false;
        const icu::UnicodeString text(reinterpret_cast<const char16_t*>(value.utf16()), int32_t(value.size()));
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(text, status));
        if (U_FAILURE(status))
            return false;
        // matches() tests the whole input: "$" alone would also accept a trailing line feed.
        const bool whole = matcher->matches(status);
        return U_SUCCESS(status) && whole;
    }

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

const WholeMatch& exceptionValuePattern()
{
    static const WholeMatch pattern(u"^[A-Z0-9_]+$");
    return pattern;
}

const WholeMatch& symbolPattern()
{
    static const WholeMatch pattern(u"^[A-Za-z0-9_.$:() <>+,-]+$");
    return pattern;
}

// An array counts only when every element is an object.
QJsonArray arrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return {};
    }
    return array;
}

} // namespace

std::optional<QString> Diagnostics::crashSignature(const QByteArray& reportData, const QString& bundleIdentifier)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(reportData);
    if (decoder.hasError())
        return std::nullopt;

    // The header line is never read: it need not even be JSON.
    const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'));
    const QString body = lineFeed < 0 ? text : text.mid(lineFeed + 1);
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject report = document.object();
    if (report.isEmpty())
        return std::nullopt;
    const QJsonValue bundleInfo = report.value(QStringLiteral("bundleInfo"));
    if (!bundleInfo.isObject())
        return std::nullopt;
    const QJsonValue identifier = bundleInfo.toObject().value(QStringLiteral("CFBundleIdentifier"));
    if (!identifier.isString() || identifier.toString() != bundleIdentifier)
        return std::nullopt;

    QStringList lines;
    const QJsonObject exception = report.value(QStringLiteral("exception")).toObject();
    for (const char* key : { "type", "signal" }) {
        const QJsonValue value = exception.value(QLatin1String(key));
        if (value.isString() && exceptionValuePattern().matches(value.toString()))
            lines.append(QLatin1String(key) + QLatin1Char('=') + value.toString());
    }

    for (const QJsonValue thread : arrayOfObjects(report.value(QStringLiteral("threads")))) {
        const QJsonObject threadObject = thread.toObject();
        const QJsonValue triggered = threadObject.value(QStringLiteral("triggered"));
        if (!triggered.isBool() || !triggered.toBool())
            continue;
        const QJsonArray frames = arrayOfObjects(threadObject.value(QStringLiteral("frames")));
        const qsizetype examined = std::min(frames.size(), maxFramesPerThread);
        for (qsizetype i = 0; i < examined; ++i) {
            const QJsonValue symbol = frames.at(i).toObject().value(QStringLiteral("symbol"));
            if (!symbol.isString())
                continue;
            const QString name = symbol.toString();
            // Length first: an over-long symbol never reaches the pattern.
            if (name.size() <= maxSymbolLength && symbolPattern().matches(name))
                lines.append(name);
        }
    }

    if (lines.isEmpty())
        return QStringLiteral("crash_no_symbols");
    return lines.join(QLatin1Char('\n'));
}

QString Diagnostics::crashReportID(const QByteArray& reportData)
{
    const QByteArray digest = QCryptographicHash::hash(reportData, QCryptographicHash::Sha256);
    // The digest's first 16 bytes as they are: no version or variant bits.
    return QUuid::fromRfc4122(digest.first(16)).toString(QUuid::WithoutBraces).toUpper();
}

QStringList Diagnostics::crashScanOrder(QStringList fileNames)
{
    std::sort(fileNames.begin(), fileNames.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    if (fileNames.size() > crashScanFileLimit)
        fileNames.remove(0, fileNames.size() - crashScanFileLimit);
    return fileNames;
}
