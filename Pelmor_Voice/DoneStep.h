#pragma once

#include "DictationEngine/TriggerKind.h"
#include "Pelmor_Voice/AnonymousStatsCard.h"
#include "Pelmor_Voice/ProductUpdatesCard.h"
#include "Pelmor_Voice/SvgImage.h"
#include "Pelmor_Voice/TidyShortcut.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class HandsFreeOnboardingCard;
class KeyboardLayout;
class MenuBarStrip;
class OnboardingModel;
class WrappingText;

// The last page of onboarding: where the program lives from now on (a drawing of the top
// bar with the program's mark), every configured key in one line, and two optional
// cards, anonymous statistics (compact) and product-update mail, then the invitation to
// set up hands-free dictation. Finishing is the footer's.
// The line follows the model; the cards start afresh each time the page is made.
class DoneStep final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sectionMaximumWidth = 520;

    struct Services {
        AnonymousStatsCard::Services stats;
        ProductUpdatesCard::Services updates;
        // The program's images by name ("menubar-mark"); nothing when missing.
        std::function<std::optional<SvgImage>(const QString&)> image;

        // The program's, over `defaults` (the model's store).
        static Services standard(Defaults& defaults);
    };

    DoneStep(OnboardingModel& model, Services services, QWidget* parent = nullptr);

    // "Ctrl / Mouse button 6 → Dictate   ·   Ctrl + Shift → English   ·   Ctrl + Alt + T → Tidy":
    // each mode's triggers in order joined by " / " (nothing before the arrow when it has
    // none), then the first tidy key when there is one.
    static QString keysSummary(const QList<TriggerKind>& bilingual, const QList<TriggerKind>& english,
                               const QList<TidyShortcut>& tidyKeys, KeyboardLayout* layout);
    // A user is signed in and has not chosen on-device dictation.
    static bool cloudDictation(const OnboardingModel& model);

    QString summaryText() const;
    MenuBarStrip* strip() const { return m_strip; }
    AnonymousStatsCard* statsCard() const { return m_stats; }
    ProductUpdatesCard* updatesCard() const { return m_updates; }
    HandsFreeOnboardingCard* handsFreeCard() const { return m_handsFree; }

private:
    void refresh();

    OnboardingModel& m_model;
    MenuBarStrip* m_strip;
    WrappingText* m_summary;
    AnonymousStatsCard* m_stats;
    ProductUpdatesCard* m_updates;
    HandsFreeOnboardingCard* m_handsFree;
};
