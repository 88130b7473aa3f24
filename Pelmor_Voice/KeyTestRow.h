#pragma once

#include "Pelmor_Voice/KeysStep.h"

#include <QWidget>

class GhostButton;
class LinkButton;
class OnboardingModel;
class QVBoxLayout;
class WrappingText;

// The bottom row of the card that carries the key test: the request to press the key
// while the test listens, the success, another key that was heard (with the offer to use
// it), and the notice that an Fn hold never arrived (with the offer to use right Alt
// instead). In settings it also starts a test by hand. It shows what the model's
// `keyTest` says and keeps nothing of its own; the card hides it while it has no content.
class KeyTestRow final : public QWidget {
    Q_OBJECT

public:
    // The test line, first case first.
    enum class Line {
        nothing,
        ok,
        other,
        listening,
        start,
    };

    KeyTestRow(OnboardingModel& model, KeysStep::Context context, QWidget* parent = nullptr);

    Line line() const { return m_line; }
    // The rule line and anything below it show.
    bool hasContent() const { return m_hasContent; }
    bool showsFnNotice() const { return m_showsFnNotice; }
    // The text of the test line; empty for none and for the start link.
    QString lineText() const;
    GhostButton* useOtherButton() const { return m_useOther; }
    LinkButton* startLink() const { return m_start; }
    GhostButton* noFnButton() const { return m_noFnButton; }

Q_SIGNALS:
    // After every refresh; the card shows the row only while it has content.
    void refreshed();

private:
    void refresh();

    OnboardingModel& m_model;
    KeysStep::Context m_context;
    Line m_line = Line::nothing;
    bool m_hasContent = false;
    bool m_showsFnNotice = false;
    QWidget* m_rule;
    QWidget* m_okRow;
    WrappingText* m_okText;
    QWidget* m_otherRow;
    WrappingText* m_otherText;
    GhostButton* m_useOther;
    QWidget* m_listeningRow;
    WrappingText* m_listeningText;
    LinkButton* m_start;
    QWidget* m_fnNotice;
    WrappingText* m_noFnTitle;
    WrappingText* m_noFnBody;
    GhostButton* m_noFnButton;
};
