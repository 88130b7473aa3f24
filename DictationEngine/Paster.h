#pragma once

#include "DictationEngine/EnginePaster.h"
#include "Platform/Pasteboard.h"
#include "Platform/SyntheticKeyboard.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AccessibilityReader;
class Scheduler;
class Workspace;

// Delivery of a turn's text into the field that had the keyboard focus when the turn
// began: the field is checked, a space is added where the characters around the caret
// call for one, the text goes on the clipboard and the paste chord is sent; the field
// is then read back at growing intervals, and afterwards the clipboard either keeps
// the transcript or gets the user's previous contents back.
//
// One per engine, used on the main thread. Reads of other applications go through the
// accessibility reader and are awaited, never waited for. Password fields and password
// managers are never read. The pasted text is never logged. Terminals without a
// clipboard chord get the text typed instead, leaving the clipboard alone until the
// outcome is known.
class Paster final : public EnginePaster {
public:
    struct Services {
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<SyntheticKeyboard> keyboard;
        std::shared_ptr<AccessibilityReader> accessibility;
    };

    // The timeout of the field reads made by an insertion and its verification.
    static constexpr double fieldReadTimeout = 0.3;
    // The timeout of the focused-element read when a turn begins.
    static constexpr double captureTimeout = 0.5;
    // The pause after each typed chunk, and the chunk's size in UTF-16 units.
    static constexpr double typingChunkPause = 0.006;
    static constexpr qsizetype typingChunkUnits = 16;
    // Intervals between the readings of a paste's verification: 0.15, 0.5 and 1.2 s
    // after the chord.
    static QList<double> defaultVerifyDelays() { return { 0.15, 0.35, 0.7 }; }

    // Throws std::invalid_argument when a service is missing or `verifyDelays` is empty.
    Paster(Scheduler& scheduler, Services services, qint64 ownProcessID = QCoreApplication::applicationPid(),
           QList<double> verifyDelays = defaultVerifyDelays());
    ~Paster() override;
    Paster(const Paster&) = delete;
    Paster& operator=(const Paster&) = delete;

    // EnginePaster
    QCoro::Task<Target> captureTarget() override;
    QCoro::Task<Target> captureTargetOf(std::optional<RunningApplication> app) override;
    QCoro::Task<InsertResult> insert(QString text, Target target, Completion completion) override;
    QCoro::Task<std::optional<QString>> fieldValue(AccessibleElement element, float timeoutSeconds) override;
    QCoro::Task<void> typeUnicode(QString text) override;
    std::optional<Insertion> lastInsertion() const override;
    bool keepTranscriptOnClipboard() const override;
    void setKeepTranscriptOnClipboard(bool keep) override;

    const QList<double>& verifyDelays() const { return m_verifyDelays; }

    // The rules, exposed for tests.

    // Roles (AT-SPI names) that never take pasted text: lists, tables, windows,
    // buttons, menus, images and the like.
    static const QSet<QString>& nonTextRoles();
    // How a window takes delivered text.
    enum class Delivery {
        controlV, // pasted with Control-V: most applications
        controlShiftV, // pasted with Control-Shift-V: terminals where Control-V is a terminal key
        typing, // typed: terminals without a clipboard chord by default
    };
    // Terminal emulators by Linux identifier (lower case), with how each takes text.
    static const QHash<QString, Delivery>& terminals();
    // A known terminal, an element with the terminal role, or an identifier named like
    // a terminal.
    static bool isTerminal(const std::optional<QString>& identifier, const std::optional<QString>& role);
    // Known terminals as the table says, an unknown terminal by typing, anything else
    // with Control-V.
    static Delivery delivery(const std::optional<QString>& identifier, const std::optional<QString>& role);
    // The chord of a pasting delivery (Control-Shift-V for every terminal).
    static SyntheticKeyboard::PasteChord pasteChord(const std::optional<QString>& identifier,
                                                    const std::optional<QString>& role);
    // `text` with one space before it and/or after it where the characters around
    // `location` (UTF-16 units into `fieldText`) call for one.
    static QString spacedForCaret(const QString& text, const QString& fieldText, qsizetype location);
    // Occurrences of `needle` in `haystack`, left to right and without overlap.
    static qsizetype occurrences(const QString& needle, const QString& haystack);
    // The typing chunks of `text`: line feeds as spaces, at most 16 UTF-16 units each,
    // never splitting a surrogate pair.
    static QStringList typingChunks(const QString& text);

    struct Shared;

private:
    Scheduler& m_scheduler;
    std::shared_ptr<Shared> m_shared;
    qint64 m_ownProcessID;
    QList<double> m_verifyDelays;
    std::optional<Insertion> m_lastInsertion;
};
