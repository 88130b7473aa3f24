#pragma once

#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/HandsFreeInsetBox.h"
#include "Platform/DesktopAppearance.h"

#include <QColor>
#include <QWidget>

#include <functional>

class Chip;
class LinkButton;
class QAbstractButton;
class QPlainTextEdit;
class TextLine;
class WrappingText;

// The live test of the hands-free page: whether a trigger arrived, the phase of the
// hands-free turn, the microphone level while it listens and the text it delivered into
// this window, all read from the bridge, with Test (or Stop while listening), Clear and a
// link to the send-by-voice option. It keeps no state of its own; the transcript editor
// writes back to the bridge.
class HandsFreeLiveTest final : public QWidget {
    Q_OBJECT

public:
    using LivePhase = HandsFreeCursorBridge::LivePhase;

    struct ChipLook {
        QString key;
        bool ok = false;
        bool operator==(const ChipLook&) const = default;
    };
    using Outline = HandsFreeInsetBox::Outline;

    static constexpr qreal levelBarWidth = 68;
    static constexpr qreal levelBarHeight = 6;
    static constexpr int transcriptHeight = 82;

    // The green part of the level bar: max(6, width × clamp(5 × level, 0, 1)); a negative
    // or not-a-number level draws the 6-unit sliver.
    static qreal levelFillWidth(float level, qreal barWidth = levelBarWidth);
    static ChipLook chipFor(const LivePhase& phase, bool triggerRecorded);
    static Outline outlineFor(LivePhase::Kind phase, ColorScheme scheme);
    // Nothing to clear: no text, no recorded trigger and the phase idle.
    static bool showsClearButton(const QString& transcript, bool triggerRecorded, const LivePhase& phase);

    // `onOpenKeys` absent: no send-by-voice link.
    HandsFreeLiveTest(HandsFreeCursorBridge& bridge, std::function<void()> onOpenKeys, QWidget* parent = nullptr);

    // Test: arms the test, records a "settings_test" trigger and passes it to the bridge's
    // `onTrigger` when the application set one.
    void startLiveTest();

    Chip* chip() const { return m_chip; }
    QAbstractButton* testButton() const { return m_test; }
    QAbstractButton* stopButton() const { return m_stop; }
    QAbstractButton* clearButton() const { return m_clear; }
    LinkButton* sendByVoiceLink() const { return m_sendByVoice; }
    QPlainTextEdit* editor() const { return m_editor; }
    QWidget* placeholder() const { return m_placeholder; }
    QWidget* listeningRow() const { return m_listening; }
    QWidget* processingRow() const { return m_processing; }
    QWidget* successLabel() const { return m_success; }
    QWidget* failureLabel() const { return m_failure; }
    QString failureText() const;
    // The outline the transcript is drawn with now.
    Outline transcriptOutline() const;
    // The green width of the level bar now.
    qreal levelFill() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void placePlaceholder();
    void showTranscript();

    HandsFreeCursorBridge& m_bridge;
    Chip* m_chip;
    QWidget* m_listening;
    QWidget* m_levelBar;
    QWidget* m_processing;
    QWidget* m_success;
    QWidget* m_failure;
    WrappingText* m_failureText;
    QWidget* m_transcriptFrame;
    QPlainTextEdit* m_editor;
    QWidget* m_placeholder;
    QAbstractButton* m_test;
    QAbstractButton* m_stop;
    QAbstractButton* m_clear;
    LinkButton* m_sendByVoice = nullptr;
    bool m_writingEditor = false;
};
