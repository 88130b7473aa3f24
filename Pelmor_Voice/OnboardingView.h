#pragma once

#include "Pelmor_Voice/OnboardingStep.h"

#include <QPointer>
#include <QWidget>

class Footer;
class OnboardingModel;
class QScrollArea;
class Rail;
class UILanguageObserver;

// The content of the onboarding window, 760 × 600: the step rail, the scrolling page of
// the current step and the button bar. The model decides what shows; a change of the
// interface language builds everything again in the new language on the same step.
class OnboardingView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int viewWidth = 760;
    static constexpr int viewHeight = 600;

    // Which page the current step shows.
    enum class Page {
        consent,
        signIn,
        permissions,
        mic,
        keys,
        localModel,
        tryIt,
        connect,
        voice,
        done,
        // A step whose page shows only its header so far.
        header,
    };

    OnboardingView(OnboardingModel& model, UILanguageObserver& lang, QWidget* parent = nullptr);

    static Page pageFor(const OnboardingModel& model);

    OnboardingModel& model() const { return m_model; }
    Page page() const { return m_page; }
    OnboardingStep pageStep() const { return m_pageStep; }
    QWidget* pageWidget() const { return m_pageWidget; }
    Rail* rail() const { return m_rail; }
    Footer* footer() const { return m_footer; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void refresh();
    void showPage(Page page);
    QWidget* makePage(Page page);

    OnboardingModel& m_model;
    UILanguageObserver& m_lang;
    QPointer<QWidget> m_content;
    Rail* m_rail = nullptr;
    Footer* m_footer = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPointer<QWidget> m_pageWidget;
    Page m_page = Page::signIn;
    OnboardingStep m_pageStep = OnboardingStep::signIn;
};
