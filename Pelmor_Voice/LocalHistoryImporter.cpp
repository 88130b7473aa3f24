/*
 * Scans the user's history folder under `home` for texts the user typed and counts their terms.
 * `scan` first reads the prompts of history.jsonl and then every transcript file below the
 * projects folder, each through `readLines`, which draws on a byte budget shared by the whole
 * scan. Each kept text is deduplicated after NFC normalisation and passed to the `Counter` with
 * its parsed timestamp. The counter's result is then built with the sources found and a
 * common-word list. `Result` and `Candidate` convert to and from JSON, and `fromJson` rejects any
 * object with a missing or wrongly typed field.
 */
#include "Pelmor_Voice/LocalHistoryImporter.h"

#include "DictationEngine/Support/TextUtilities.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A text without Hangul is dropped when it exceeds this in both UTF-16 units and graphemes.
constexpr qsizetype longestLatinOnlyText = 400; // characters
// Each read asks for at most 1 MiB.
constexpr qsizetype readChunkBytes = 1 << 20;
// Milliseconds timestamps are told from seconds by size.
constexpr double millisecondsAbove = 100'000'000'000.0;
// The range of dates JavaScript (which writes these files) can hold: 10^8 days either way.
constexpr double latestRepresentableMilliseconds = 8.64e15;

// This is a raw byte search, so a user line written with a space after the colon is skipped
// without ever being parsed.
constexpr std::string_view userTypeMarker = R"("type":"user")";

const QStringList& skippedPrefixes()
{
    // A trimmed text starting with any of these is dropped. The "<" entry covers every text that
    // opens with a tag.
    static const QStringList prefixes {
        QStringLiteral("<"),
        QStringLiteral("Caveat:"),
        QStringLiteral("[Request interrupted"),
        QStringLiteral("This session is being continued"),
        QStringLiteral("Base directory for this skill"),
    };
    return prefixes;
}

bool containsHangulSyllable(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}

bool lexists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The line's text decoded leniently (invalid UTF-8 becomes U+FFFD), parsed as a JSON
// object; empty for anything else.
QJsonObject parsedObject(QByteArrayView line)
{
    QJsonParseError error {};
    // Converting through `QString` turns invalid UTF-8 into U+FFFD, so a bad byte does not fail
    // the whole line.
    const QJsonDocument document
        = QJsonDocument::fromJson(QString::fromUtf8(line.data(), line.size()).toUtf8(), &error);
    // Callers treat an empty object as failure, so a line holding just {} is handled like an
    // unparsable one.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

struct UserMessage {
    QString text; // trimmed, never empty
    QJsonValue timestamp;
};

// The user's own text of one transcript line; absent when the line is not one.
std::optional<UserMessage> userMessage(QByteArrayView line)
{
    // Most lines are the assistant's or a tool's: keep them away from the JSON parser.
    if (std::string_view(line.data(), size_t(line.size())).find(userTypeMarker) == std::string_view::npos)
        return {};
    const QJsonObject object = parsedObject(line);
    // The marker test above is only a filter, since the marker can also appear inside message
    // text. The parsed type decides.
    if (object.isEmpty() || object.value(QLatin1String("type")) != QJsonValue(QStringLiteral("user")))
        return {};
    // Meta and sidechain lines are not text the user typed in the main conversation.
    if (object.value(QLatin1String("isMeta")) == QJsonValue(true)
        || object.value(QLatin1String("isSidechain")) == QJsonValue(true))
        return {};
    const QJsonValue message = object.value(QLatin1String("message"));
    if (!message.isObject())
        return {};

    QString text;
    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    if (content.isString()) {
        text = content.toString();
    } else if (content.isArray()) {
        const QJsonArray elements = content.toArray();
        // If any element is not an object, `text` stays empty and the message is dropped below.
        if (std::all_of(elements.begin(), elements.end(), [](const QJsonValue& e) { return e.isObject(); })) {
            QStringList parts;
            for (const QJsonValue& element : elements) {
                const QJsonObject part = element.toObject();
                const QJsonValue type = part.value(QLatin1String("type"));
                // A tool's answer in the same message: the whole message is the tool's.
                if (type == QJsonValue(QStringLiteral("tool_result")))
                    return {};
                const QJsonValue partText = part.value(QLatin1String("text"));
                if (type == QJsonValue(QStringLiteral("text")) && partText.isString())
                    parts.append(partText.toString());
            }
            // Text parts are joined with spaces, and parts of any other type contribute nothing.
            text = parts.join(QLatin1Char(' '));
        }
    }

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    for (const QString& prefix : skippedPrefixes()) {
        if (trimmed.startsWith(prefix))
            return {};
    }
    // Long texts without Hangul are pasted logs, code or documents.
    if (trimmed.size() > longestLatinOnlyText && !containsHangulSyllable(trimmed)
        && graphemeCount(trimmed) > longestLatinOnlyText)
        return {};
    return UserMessage { trimmed, object.value(QLatin1String("timestamp")) };
}

// Every name ending in ".jsonl" below `root`, in path order. Links are neither followed
// nor listed: they could lead anywhere on the machine.
QStringList transcriptFiles(const QString& root)
{
    QStringList files;
    struct stat info {};
    // A missing root, a link or a non-directory yields no files.
    if (::lstat(QFile::encodeName(root).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return files;
    QDirIterator entries(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QFileInfo entry = entries.fileInfo();
        const QString name = entry.fileName();
        // The length test rejects a file named just ".jsonl".
        if (entry.isSymLink() || !name.endsWith(QLatin1String(".jsonl")) || name.size() == 6)
            continue;
        files.append(path);
    }
    // Sorting fixes the order, so the budget runs out at the same file on every scan of the same
    // tree.
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<int> digits(QStringView text, qsizetype from, qsizetype count)
{
    // Reads exactly `count` ASCII digits. digits("12:34", 3, 2) is 34, and any non-digit or short
    // text gives none.
    if (from + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)", the internet form of ISO 8601.
std::optional<QDateTime> parseInternetDateTime(QStringView text)
{
    // The fields sit at fixed offsets. The seconds field needs at least 19 characters, so the
    // separator reads at 4 to 16 stay in range once all six numbers parse.
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text.at(4) != u'-' || text.at(7) != u'-'
        || text.at(10) != u'T' || text.at(13) != u':' || text.at(16) != u':')
        return std::nullopt;
    qsizetype index = 19;
    int milliseconds = 0;
    if (index < text.size() && text.at(index) == u'.') {
        const qsizetype fractionStart = ++index;
        while (index < text.size() && text.at(index) >= u'0' && text.at(index) <= u'9')
            ++index;
        if (index == fractionStart)
            return std::nullopt;
        // The fraction is padded and cut to three digits: ".5" becomes 500 ms, and ".123999"
        // becomes 123, truncated rather than rounded.
        const QString fraction = (text.mid(fractionStart, index - fractionStart).toString() + QStringLiteral("00")).left(3);
        milliseconds = fraction.toInt();
    }
    int offsetSeconds = 0;
    if (index < text.size() && text.at(index) == u'Z') {
        ++index;
    } else if (index < text.size() && (text.at(index) == u'+' || text.at(index) == u'-')) {
        // Both digit reads check bounds, so the ':' read at index + 3 is in range. "+09:00" gives
        // 32400 seconds and "-05:30" gives -19800.
        const auto offsetHours = digits(text, index + 1, 2), offsetMinutes = digits(text, index + 4, 2);
        if (!offsetHours || !offsetMinutes || text.at(index + 3) != u':' || *offsetHours > 23 || *offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (*offsetHours * 3600 + *offsetMinutes * 60) * (text.at(index) == u'-' ? -1 : 1);
        index += 6;
    } else {
        return std::nullopt;
    }
    // Trailing characters after the zone reject the whole string.
    if (index != text.size())
        return std::nullopt;
    const QDate date(*year, *month, *day);
    const QTime time(*hour, *minute, *second, milliseconds);
    // Qt's validity checks reject month 13, day 30 in February, hour 24 and second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The wall time is read as UTC and the offset subtracted, so 09:00 at +09:00 becomes 00:00
    // UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace

bool LocalHistoryImporter::readLines(const QString& path, qint64& budget, qint64 maxFileBytes,
                                     const std::function<void(QByteArrayView)>& onLine)
{
    // An exhausted budget opens nothing, and the file counts as unread.
    if (budget < 1)
        return false;
    // O_NOFOLLOW: a link is not followed; O_NONBLOCK: a pipe named like a transcript must
    // not hang the scan (it is refused below, as is anything but a regular file).
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    // `fstat` checks the descriptor already opened, so the check and the reads concern the same
    // file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }

    // Lines are handed over as they are read, so a huge file never sits in memory whole.
    QByteArray chunk(readChunkBytes, Qt::Uninitialized);
    QByteArray partial; // the start of a line that runs past the chunk
    qint64 total = 0;
    // At most `maxFileBytes` are read per file. The rest is ignored, and a line cut at that limit
    // is still delivered through `partial` below.
    while (total < maxFileBytes) {
        const qint64 wanted = std::min<qint64>(readChunkBytes, maxFileBytes - total);
        const ssize_t count = ::read(fd, chunk.data(), size_t(wanted));
        // An interrupted read is retried. Any other error or end of file stops reading, and the
        // bytes read so far still count.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        total += count;
        const char* cursor = chunk.constData();
        const char* const end = cursor + count;
        while (cursor < end) {
            const char* newline = static_cast<const char*>(std::memchr(cursor, '\n', size_t(end - cursor)));
            if (!newline) {
                partial.append(cursor, end - cursor);
                break;
            }
            // A line wholly inside the chunk is handed over as a view without copying, and empty
            // lines are skipped. A line spanning chunks is assembled in `partial`.
            if (partial.isEmpty()) {
                if (newline > cursor)
                    onLine(QByteArrayView(cursor, newline - cursor));
            } else {
                partial.append(cursor, newline - cursor);
                onLine(partial);
                partial.clear();
            }
            cursor = newline + 1;
        }
    }
    ::close(fd);
    if (!partial.isEmpty())
        onLine(partial);
    // The charge comes after the file, so one file can overspend. A budget of 100 with a
    // 1,000-byte file ends at -900, which stops the scan.
    budget -= total;
    return true;
}

std::optional<QDateTime> LocalHistoryImporter::parseTimestamp(const QJsonValue& value)
{
    if (value.isDouble()) {
        // 1.7e9 stays as seconds, while 1.7e12 is divided to 1.7e9.
        double seconds = value.toDouble();
        if (seconds > millisecondsAbove)
            seconds /= 1000;
        const double milliseconds = seconds * 1000;
        // NaN, infinity and values beyond the range are refused before the cast to qint64.
        if (!std::isfinite(milliseconds) || std::abs(milliseconds) > latestRepresentableMilliseconds)
            return std::nullopt;
        // The result is rounded to the nearest millisecond.
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(milliseconds)), Qt::UTC);
    }
    if (value.isString())
        return parseInternetDateTime(value.toString());
    return std::nullopt;
}

QStringList LocalHistoryImporter::availableSources() const
{
    const QString folder = home + QStringLiteral("/.claude");
    // Either entry is enough to report the source, even as a link.
    if (lexists(folder + QStringLiteral("/history.jsonl")) || lexists(folder + QStringLiteral("/projects")))
        return { sourceLabel() };
    return {};
}

LocalHistoryImporter::Result LocalHistoryImporter::scan() const
{
    Counter counter { now, {}, 0 };
    qint64 budget = maxBytes;
    // Texts already counted, compared as Unicode text (canonically equal forms are equal).
    QSet<QString> fed;
    // The normalized text is the duplicate key, but the original is what gets counted. The first
    // spelling seen wins, and a text in both history and transcripts counts once.
    auto feedOnce = [&](const QString& text, const QJsonValue& timestamp) {
        const QString normalized = text.normalized(QString::NormalizationForm_C);
        if (fed.contains(normalized))
            return;
        fed.insert(normalized);
        counter.ingest(text, parseTimestamp(timestamp));
    };

    const QString folder = home + QStringLiteral("/.claude");
    // A missing or unreadable history file simply contributes nothing. Transcripts still follow.
    readLines(folder + QStringLiteral("/history.jsonl"), budget, maxFileBytes, [&](QByteArrayView line) {
        const QJsonObject object = parsedObject(line);
        const QJsonValue display = object.value(QLatin1String("display"));
        // A prompt that begins with a slash is a command to the assistant.
        if (object.isEmpty() || !display.isString() || display.toString().startsWith(QLatin1Char('/')))
            return;
        feedOnce(display.toString(), object.value(QLatin1String("timestamp")));
    });

    const auto onTranscriptLine = [&](QByteArrayView line) {
        if (const std::optional<UserMessage> message = userMessage(line))
            feedOnce(message->text, message->timestamp);
    };
    // A file that cannot be opened costs no budget and is skipped.
    for (const QString& path : transcriptFiles(folder + QStringLiteral("/projects"))) {
        if (budget < 1)
            break;
        if (!readLines(path, budget, maxFileBytes, onTranscriptLine))
            continue;
        // This stops right after a file that spent the last of the budget, without opening the
        // next.
        if (budget <= 0)
            break;
    }

    // An injected list of common words replaces the built-in one when present.
    return counter.makeResult(availableSources(), commonWordsOverride ? *commonWordsOverride : commonWords());
}

// ---------------------------------------------------------------------------------------
// JSON

QJsonObject LocalHistoryImporter::Candidate::toJson() const
{
    QJsonObject object {
        { QStringLiteral("term"), term },
        { QStringLiteral("count"), count },
        { QStringLiteral("score"), score },
        { QStringLiteral("forms"), QJsonArray::fromStringList(forms) },
    };
    // `cap_ratio` is written only when set, and `fromJson` reads its absence back as unset.
    if (cap_ratio)
        object.insert(QStringLiteral("cap_ratio"), *cap_ratio);
    return object;
}

namespace {

std::optional<QStringList> stringList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        strings.append(item.toString());
    }
    return strings;
}

bool isWholeNumber(const QJsonValue& value)
{
    // Only integral doubles pass: 3.0 is accepted and 3.5 is not.
    return value.isDouble() && std::trunc(value.toDouble()) == value.toDouble();
}

std::optional<QList<LocalHistoryImporter::Candidate>> candidateList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<LocalHistoryImporter::Candidate> candidates;
    for (const QJsonValue& item : value.toArray()) {
        // One malformed element rejects the whole list, not just itself.
        const auto candidate = item.isObject() ? LocalHistoryImporter::Candidate::fromJson(item.toObject()) : std::nullopt;
        if (!candidate)
            return std::nullopt;
        candidates.append(*candidate);
    }
    return candidates;
}

std::optional<QMap<QString, qint64>> countMap(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, qint64> counts;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!isWholeNumber(it.value()))
            return std::nullopt;
        // Keys are kept as they are, with values converted to 64-bit integers.
        counts.insert(it.key(), it.value().toInteger());
    }
    return counts;
}

QJsonObject countsJson(const QMap<QString, qint64>& counts)
{
    QJsonObject object;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonArray candidatesJson(const QList<LocalHistoryImporter::Candidate>& candidates)
{
    QJsonArray array;
    for (const LocalHistoryImporter::Candidate& candidate : candidates)
        array.append(candidate.toJson());
    return array;
}

} // namespace

std::optional<LocalHistoryImporter::Candidate> LocalHistoryImporter::Candidate::fromJson(const QJsonObject& object)
{
    const QJsonValue term = object.value(QLatin1String("term"));
    const QJsonValue count = object.value(QLatin1String("count"));
    const QJsonValue score = object.value(QLatin1String("score"));
    const std::optional<QStringList> forms = stringList(object.value(QLatin1String("forms")));
    const QJsonValue capRatio = object.value(QLatin1String("cap_ratio"));
    // A missing `cap_ratio` is accepted, but an explicit null is neither undefined nor a double
    // and fails.
    if (!term.isString() || !isWholeNumber(count) || !score.isDouble() || !forms
        || !(capRatio.isUndefined() || capRatio.isDouble()))
        return std::nullopt;
    Candidate candidate { term.toString(), count.toInteger(), score.toDouble(), *forms, std::nullopt };
    if (capRatio.isDouble())
        candidate.cap_ratio = capRatio.toDouble();
    return candidate;
}

QJsonObject LocalHistoryImporter::Result::toJson() const
{
    return QJsonObject {
        { QStringLiteral("messages"), messages },
        { QStringLiteral("latin"), candidatesJson(latin) },
        { QStringLiteral("hangul"), candidatesJson(hangul) },
        { QStringLiteral("latinCounts"), countsJson(latinCounts) },
        { QStringLiteral("hangulCounts"), countsJson(hangulCounts) },
        { QStringLiteral("sourcesFound"), QJsonArray::fromStringList(sourcesFound) },
    };
}

std::optional<LocalHistoryImporter::Result> LocalHistoryImporter::Result::fromJson(const QJsonObject& object)
{
    const QJsonValue messages = object.value(QLatin1String("messages"));
    const auto latin = candidateList(object.value(QLatin1String("latin")));
    const auto hangul = candidateList(object.value(QLatin1String("hangul")));
    const auto latinCounts = countMap(object.value(QLatin1String("latinCounts")));
    const auto hangulCounts = countMap(object.value(QLatin1String("hangulCounts")));
    const auto sourcesFound = stringList(object.value(QLatin1String("sourcesFound")));
    // Parsing is all or nothing: any bad field discards the whole result.
    if (!isWholeNumber(messages) || !latin || !hangul || !latinCounts || !hangulCounts || !sourcesFound)
        return std::nullopt;
    return Result { messages.toInteger(), *latin, *hangul, *latinCounts, *hangulCounts, *sourcesFound };
}
