#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

class Defaults;

// Counts the terms the user keeps correcting by hand after a paste. A term corrected
// `threshold` times is returned for learning (the engine adds it to the user's
// vocabulary and then confirms it); a confirmed term is not returned again while it
// stays in the counts. Counts and confirmations persist in the settings store.
// Main thread.
class CorrectionLearner {
public:
    static QString countsKey() { return QStringLiteral("correctionTermCounts"); }
    static QString confirmedKey() { return QStringLiteral("correctionConfirmedTerms"); }
    // The counts table is cut back to `keptTerms` when it grows past `maxTerms`.
    static constexpr int maxTerms = 300;
    static constexpr int keptTerms = 200;

    explicit CorrectionLearner(Defaults& defaults, int threshold = 2);

    // Replaced at every reset; a confirmation started under an older one is ignored.
    QUuid generation() const { return m_generation; }
    int threshold() const { return m_threshold; }

    // Counts each term once more; answers the terms now due for learning, in order.
    QStringList recordCorrections(const QStringList& terms);
    // Marks terms as learned, unless a reset came since `generation`.
    void confirmTerms(const QStringList& terms, const QUuid& generation);
    // Forgets every count and confirmation.
    void reset();

private:
    Defaults& m_defaults;
    int m_threshold;
    QUuid m_generation = QUuid::createUuid();
};
