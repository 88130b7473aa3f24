#include "DictationEngine/EndPhrase.h"


#include <algorithm>

namespace {

// The Korean "input done" forms, tolerant of the recogniser's usual confusions of the
// first two syllables and of spaces between syllables.
QString inputDoneBody()
{
    return QStringLiteral(
        R"([입김임인잉]\s*[력녁역]\s*(?:했\s*(?:어|습\s*니\s*다)\s*요?|해\s*써|완\s*료(?:\s*요|\s*했\s*(?:어|습\s*니\s*다)\s*요?)?))");
}

// Before an input-done phrase any separators, or none, may stand; a "!" or "?" right
// before it is captured so that it stays with the text.
QString inputDoneLead()
{
    return QStringLiteral(R"(([!?]?)[\s,.。·~—\-]*)");
}
// Other phrases need the start of the text, a captured "!" or "?", or separators
// before them, so they never match the tail of a longer word.
QString phraseLead()
{
    return QStringLiteral(R"re((?:^|([!?])[\s,.。·~—\-]*|[\s,.;:。·~—\-/(\x22'`“‘]+))re");
}
// After the phrase only sentence punctuation, closing quotes or parentheses may follow.
QString phraseTail()
{
    return QStringLiteral(R"re()[\s.!?。~…,\x22'”’)]*$)re");
}

QString collapsedWhitespace(const QString& text)
{
    static const Regex whitespaceRun(QStringLiteral(R"(\s+)"));
    return whitespaceRun.replacingAll(text.trimmed(), QStringLiteral(" "));
}

} // namespace

const QStringList& EndPhrase::defaultSendPhrases()
{
    static const QStringList phrases { QStringLiteral("입력완료"), QStringLiteral("엔터"),
                                       QStringLiteral("보내기"),   QStringLiteral("send it"),
                                       QStringLiteral("press enter"), QStringLiteral("enter") };
    return phrases;
}

const QString& EndPhrase::defaultSendPhrasesText()
{
    static const QString text = defaultSendPhrases().join(QStringLiteral(", "));
    return text;
}

QStringList EndPhrase::phrases(const QString& settingText)
{
    // Pieces end at ",", a line feed or "·".
    QString separated = settingText;
    separated.replace(QLatin1Char('\n'), QLatin1Char(',')).replace(QChar(0x00B7), QLatin1Char(','));
    QStringList kept;
    QStringList keptLowered;
    for (const QString& piece : separated.split(QLatin1Char(','))) {
        const QString phrase = collapsedWhitespace(piece);
        if (phrase.isEmpty())
            continue;
        const QString lowered = phrase.toLower();
        if (keptLowered.contains(lowered))
            continue;
        kept.append(phrase);
        keptLowered.append(lowered);
    }
    return kept;
}

std::optional<Regex> EndPhrase::sendCommandPattern(const QString& phrase)
{
    const QString normalized = collapsedWhitespace(phrase);
    const QString compactKey = QString(normalized).remove(QLatin1Char(' ')).toLower();

    QString body;
    bool inputDone = false;
    if (compactKey == u"입력완료" || compactKey == u"입력했어") {
        body = inputDoneBody();
        inputDone = true;
    } else if (compactKey == u"엔터" || compactKey == u"앤터") {
        body = QStringLiteral(R"([엔앤]\s*터(?:\s*요)?)");
    } else if (compactKey == u"보내기") {
        body = QStringLiteral(R"(보\s*내\s*기(?:\s*요)?)");
    } else {
        QStringList words = normalized.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (QString& word : words)
            word = Regex::escaped(word);
        body = words.join(QStringLiteral(R"(\s+)"));
    }

    const QString lead = inputDone ? inputDoneLead() : phraseLead();
    return Regex::compile(lead + QStringLiteral("(?:") + body + phraseTail(), Regex::CaseInsensitive);
}

EndPhrase::SendCommandMatch EndPhrase::sendCommandMatch(const QString& transcript, const QStringList& phrases)
{
    const QString trimmed = transcript.trimmed();
    if (trimmed.isEmpty())
        return SendCommandMatch {};

    struct Candidate {
        QString phrase;
        qsizetype characters;
    };
    QList<Candidate> candidates;
    for (const QString& phrase : phrases) {
        const QString trimmedPhrase = phrase.trimmed();
        if (!trimmedPhrase.isEmpty())
            candidates.append(Candidate { trimmedPhrase, graphemeCount(trimmedPhrase) });
    }
    // Longest first, so "press enter" wins over "enter"; equal lengths keep their order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.characters > b.characters; });

    for (const Candidate& candidate : candidates) {
        const auto pattern = sendCommandPattern(candidate.phrase);
        if (!pattern)
            continue;
        const QList<RegexMatch> matches = regexMatchList(*pattern, trimmed);
        if (matches.isEmpty())
            continue;
        const RegexMatch& first = matches.first();
        const qsizetype start = first.ranges.value(0) ? first.ranges.value(0)->start : 0;
        QString text = trimmed.left(start) + first.captures.value(1).value_or(QString());
        return SendCommandMatch { text.trimmed(), true, candidate.phrase };
    }
    return SendCommandMatch { trimmed, false, std::nullopt };
}

bool EndPhrase::endsWithEnterCommand(const QString& text)
{
    return enterCommandPattern().matches(text);
}

bool EndPhrase::containsInputDonePhrase(const QString& text)
{
    return inputDonePattern().matches(text);
}

bool EndPhrase::endsWithEndCommand(const QString& text)
{
    return removingEndCommand(text) != text.trimmed();
}

QString EndPhrase::removingEndCommand(const QString& text)
{
    return endCommandPattern().replacingAll(text, QString()).trimmed();
}

const Regex& EndPhrase::inputDonePattern()
{
    static const Regex pattern(inputDoneBody());
    return pattern;
}

const Regex& EndPhrase::enterCommandPattern()
{
    static const Regex pattern(QStringLiteral(R"((?:^|[\s,.!?])(?:[엔앤]\s*터|[Ee]nter)[\s.!?。~]*$)"));
    return pattern;
}

const Regex& EndPhrase::endCommandPattern()
{
    // "enter" and "엔터" count only as words of their own: "center" keeps its letters.
    static const Regex pattern(QStringLiteral(R"([\s,.。·~-]*(?:)") + inputDoneBody()
                               + QStringLiteral(R"(|(?<![\p{L}\p{N}_])(?:[엔앤]\s*터|[Ee]nter))[\s.!?。~]*$)"));
    return pattern;
}
