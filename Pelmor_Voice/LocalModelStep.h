#pragma once

#include <QString>
#include <QWidget>

class Card;
class LocalModelProgressBar;
class OnboardingModel;
class PrimaryButton;
class StepHeader;
class SymbolView;
class TextLine;
class WrappingText;

// The on-device model page of onboarding: one card that says whether the speech model is
// installed, offers its download (or a retry after a failure), shows a running download's
// progress, and the reason the last one failed. The model downloads, checks the free space
// and reports; the page reads its four local-model fields and calls one operation.
class LocalModelStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardMaximumWidth = 492;
    // From this fraction on the line says the model is being prepared, without a number.
    static constexpr double preparingFrom = 0.94;

    explicit LocalModelStep(OnboardingModel& model, QWidget* parent = nullptr);

    // The line under the progress bar for `progress`, a fraction: "ob.localModel.preparing"
    // from `preparingFrom` on, else "ob.localModel.downloading" with the whole percent
    // (halves away from zero; 0 for a negative fraction or one that is not a number).
    static QString progressText(double progress);

    Card* card() const { return m_card; }
    LocalModelProgressBar* progressBar() const { return m_bar; }
    PrimaryButton* button() const { return m_button; }
    QString titleText() const;
    QString bodyText() const;
    QString progressLine() const;
    QString errorText() const;
    // The symbol beside the title.
    QString symbolName() const;
    // Whether each part is shown (the page need not be on screen).
    bool showsProgress() const;
    bool showsButton() const;
    bool showsError() const;

private:
    void refresh();

    OnboardingModel& m_model;
    StepHeader* m_header;
    Card* m_card;
    SymbolView* m_readySymbol;
    SymbolView* m_missingSymbol;
    WrappingText* m_title;
    WrappingText* m_body;
    QWidget* m_progressRow;
    LocalModelProgressBar* m_bar;
    TextLine* m_progressText;
    PrimaryButton* m_button;
    WrappingText* m_error;
};
