/*
 * Keeps a capped, oldest-first list of recent dictations and turns the newest usable ones into
 * extra context. `record` and `replaceOutput` write entries, and `selected` picks which of them
 * count for a turn. `sttPrompt` and `rewriteContext` both go through `selected`, then `fit`, then
 * `clipFromEnd`, so both share one per-entry limit and one way of clipping. Every text is
 * whitespace-collapsed when stored and again when fitted.
 */
#include "DictationEngine/RecentContext.h"

#include "DictationEngine/Support/Graphemes.h"

namespace {

// Below this many units a context text says nothing worth its place.
constexpr qsizetype smallestUsefulText = 12;
// A speech-to-text addition of 39 units or less is not made at all.
constexpr qsizetype smallestSttBudget = 39;

// Blank texts are dropped before fitting, so they never take a separator or a slot.
QStringList nonEmpty(const QStringList& texts)
{
    QStringList kept;
    for (const QString& text : texts) {
        if (!text.isEmpty())
            kept.append(text);
    }
    return kept;
}

} // namespace

RecentContext::RecentContext()
    : RecentContext(Limits())
{
}

RecentContext::RecentContext(Limits limits)
    : m_limits(limits)
{
}

void RecentContext::record(const QString& id, const QString& transcript, const QString& output, DictationMode mode,
                           const std::optional<QString>& app, double at)
{
    if (!m_enabled)
        return;
    Entry entry { id, Graphemes::collapsingWhitespace(transcript), Graphemes::collapsingWhitespace(output), mode, app, at };
    if (entry.transcript.isEmpty() && entry.output.isEmpty())
        return;
    m_entries.append(std::move(entry));
    // A negative capacity counts as zero, which empties the list after every append.
    while (m_entries.size() > qMax(m_limits.capacity, 0))
        m_entries.removeFirst();
}

QList<RecentContext::Entry> RecentContext::selected(const std::optional<QString>& app, double now) const
{
    if (!m_enabled)
        return {};
    QList<Entry> sameApp;
    QList<Entry> anyApp;
    for (const Entry& entry : m_entries) {
        const double age = now - entry.at;
        // The negated test also skips a NaN age.
        if (!(age >= 0))
            continue; // stamped in the future
        // Two absent apps compare equal, so turns with no known app count as one application.
        if (entry.app == app && age <= m_limits.sameAppAge)
            sameApp.append(entry);
        // Same-app entries are collected here too, so the any-app list is complete when the
        // same-app list is empty.
        if (age <= m_limits.otherAppAge)
            anyApp.append(entry);
    }
    const QList<Entry>& chosen = sameApp.isEmpty() ? anyApp : sameApp;
    const qsizetype count = qMin(chosen.size(), qsizetype(qMax(m_limits.perUtterance, 0)));
    // Takes the newest `count` entries and keeps them oldest first. With perUtterance 3 and five
    // chosen entries, it returns entries 2 to 4.
    return chosen.mid(chosen.size() - count);
}

QString RecentContext::sttPrompt(const QString& basePrompt, const std::optional<QString>& app, double now) const
{
    QStringList transcripts;
    for (const Entry& entry : selected(app, now))
        transcripts.append(entry.transcript);
    transcripts = nonEmpty(transcripts);
    if (transcripts.isEmpty())
        return basePrompt;
    // With sttChars 400 and a short base, the budget is 400. A base prompt near 1024 units makes
    // it negative, and the base is returned unchanged.
    const qsizetype budget
        = qMin(promptBudget - basePrompt.size() - sttHeader().size(), qsizetype(m_limits.sttChars));
    if (budget <= smallestSttBudget)
        return basePrompt;
    const QStringList fitted = fit(transcripts, m_limits.entryChars, budget, sttSeparator().size());
    if (fitted.isEmpty())
        return basePrompt;
    return basePrompt + sttHeader() + fitted.join(sttSeparator());
}

QStringList RecentContext::rewriteContext(const std::optional<QString>& app, double now) const
{
    QStringList outputs;
    for (const Entry& entry : selected(app, now))
        outputs.append(entry.output);
    return fit(nonEmpty(outputs), m_limits.entryChars, m_limits.rewriteChars, 1);
}

void RecentContext::replaceOutput(const QString& id, const QString& editedText)
{
    for (Entry& entry : m_entries) {
        if (entry.id != id)
            continue;
        entry.output = Graphemes::collapsingWhitespace(editedText);
        // For a bilingual turn the transcript is replaced as well, so the speech-to-text prompt
        // shows the corrected text.
        if (entry.mode == DictationMode::bilingual)
            entry.transcript = entry.output;
        return;
    }
}

QStringList RecentContext::fit(const QStringList& texts, qsizetype perItem, qsizetype budget, qsizetype separatorLength)
{
    QStringList taken;
    qsizetype total = 0;
    // Walks newest to oldest, so when the budget runs out it is the oldest texts that are left
    // out.
    for (qsizetype index = texts.size() - 1; index >= 0; --index) {
        const qsizetype separator = taken.isEmpty() ? 0 : separatorLength;
        // The separator is charged only from the second text taken. With budget 400, perItem 200
        // and separator 3, the first text may use 200 units and the next at most 197.
        const qsizetype remaining = budget - total - separator;
        // Stops entirely, rather than skipping, once fewer than 12 units remain.
        if (remaining < smallestUsefulText)
            break;
        const QString clipped = clipFromEnd(Graphemes::collapsingWhitespace(texts[index]), qMin(remaining, perItem));
        if (clipped.isEmpty())
            continue;
        taken.prepend(clipped);
        // `total` includes the separator, matching what `join` will add.
        total += clipped.size() + separator;
    }
    return taken;
}

QString RecentContext::clipFromEnd(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // A limit of 0 or 1 leaves no room for the ellipsis and a character.
    if (limit < 2)
        return {};
    // The longest run of whole characters from the end shorter than the limit.
    const QList<qsizetype> edges = Graphemes::boundaries(text);
    qsizetype startIndex = edges.size() - 1;
    // The kept run stays strictly below `limit`, so adding the one-unit ellipsis still fits.
    // Clipping at character boundaries keeps surrogate pairs and combined characters whole.
    while (startIndex > 0 && text.size() - edges[startIndex - 1] < limit)
        --startIndex;
    QString run = text.mid(edges[startIndex]);
    // Start at a whole word when the first space comes early in the run.
    const QStringList characters = Graphemes::split(run);
    const qsizetype firstSpace = characters.indexOf(QStringLiteral(" "));
    // The leading partial word is dropped only when the first space lies in the first half of the
    // run's characters, so a short run is not emptied.
    if (firstSpace >= 0 && firstSpace < characters.size() / 2)
        run = characters.mid(firstSpace + 1).join(QString());
    return QStringLiteral("\u2026") + run;
}
