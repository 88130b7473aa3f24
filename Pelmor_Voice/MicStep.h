#pragma once

#include <QWidget>

class Card;
class LevelBars;
class LinkButton;
class OnboardingModel;
class SymbolView;
class TextLine;

// The microphone check page of onboarding: the live meter and whether speech was heard,
// with a link to the sound settings until it was. The model opens and releases the
// microphone; the page only reads `micLevel` and `micHeard`.
class MicStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardMaximumWidth = 460;

    explicit MicStep(OnboardingModel& model, QWidget* parent = nullptr);

    // The sound settings at the input devices; what the link does.
    void openSoundSettings();

    Card* card() const { return m_card; }
    LevelBars* levelBars() const { return m_bars; }
    LinkButton* soundSettingsLink() const { return m_soundSettings; }
    QString statusText() const;
    // The symbol shown beside the status.
    QString statusSymbol() const;

private:
    void refresh();

    OnboardingModel& m_model;
    Card* m_card;
    LevelBars* m_bars;
    SymbolView* m_heardSymbol;
    SymbolView* m_quietSymbol;
    TextLine* m_status;
    LinkButton* m_soundSettings;
};
