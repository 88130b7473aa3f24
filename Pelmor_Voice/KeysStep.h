#pragma once

#include "Platform/Scheduler.h"

#include <QWidget>

#include <optional>

class ActionKeyCard;
class AdvancedKeys;
class CaptureKeyGuard;
class FnConflictBanner;
class KeyStatusLine;
class OnboardingModel;
class PolishKeyCard;
class QVBoxLayout;
class RestoreDefaultsRow;
class SendByVoiceCard;
class StepHeader;

// The keys screen, where the user chooses the trigger of each dictation mode by pressing
// it: the header, a card per mode, the tidy key card, the send-by-voice card, the status
// line of the last capture, the list of every key and the restore of the default keys.
// The same screen is the onboarding window's keys step and the settings window's keys pane.
//
// Shown, it is the model's keys screen: in onboarding it starts the key test by itself, and
// while a trigger holds keys it reads the keymap every second, showing a banner while the
// keyboard layout claims those keys. Hidden (a step or pane switch, the window closing), it
// ends the key test, the capture and the move offer it left.
class KeysStep final : public QWidget {
    Q_OBJECT

public:
    // Where the screen is shown.
    enum class Context {
        onboarding,
        settings,
    };

    static constexpr int maximumWidth = 560;
    static constexpr int cardSpacing = 10;
    static constexpr int statusLineGap = 10;
    static constexpr int bannerGap = 12;
    static constexpr int advancedGap = 14;
    static constexpr int restoreGap = 10;
    static constexpr double fnRefreshIntervalSeconds = 1.0;

    KeysStep(OnboardingModel& model, Context context, QWidget* parent = nullptr);
    ~KeysStep() override;

    Context context() const { return m_context; }
    StepHeader* header() const { return m_header; }
    ActionKeyCard* card(bool english) const { return english ? m_englishCard : m_bilingualCard; }
    PolishKeyCard* tidyCard() const { return m_tidyCard; }
    SendByVoiceCard* sendByVoiceCard() const { return m_sendByVoiceCard; }
    KeyStatusLine* statusLine() const { return m_statusLine; }
    AdvancedKeys* advancedKeys() const { return m_advanced; }
    RestoreDefaultsRow* restoreRow() const { return m_restoreRow; }
    // Shown exactly while the model reports a conflict.
    FnConflictBanner* fnBanner() const { return m_banner; }
    // The keymap is re-read every second (while shown and some trigger holds keys).
    bool isRefreshingFnUsage() const { return m_fnRefresh.has_value(); }
    // Whether the screen counts as shown (between its show and hide).
    bool hasAppeared() const { return m_appeared; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void appear();
    void disappear();
    void updateBanner();
    // Runs the refresh while shown and some trigger holds keys, and only then.
    void updateFnRefresh();

    OnboardingModel& m_model;
    Context m_context;
    StepHeader* m_header;
    ActionKeyCard* m_bilingualCard;
    ActionKeyCard* m_englishCard;
    PolishKeyCard* m_tidyCard;
    SendByVoiceCard* m_sendByVoiceCard;
    KeyStatusLine* m_statusLine;
    AdvancedKeys* m_advanced;
    RestoreDefaultsRow* m_restoreRow;
    QWidget* m_bannerArea;
    FnConflictBanner* m_banner;
    std::optional<Scheduler::TimerId> m_fnRefresh;
    CaptureKeyGuard* m_keyGuard;
    bool m_appeared = false;
};
