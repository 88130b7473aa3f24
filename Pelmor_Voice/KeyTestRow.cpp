/*
 * Builds the key test row as a column of a hairline, three alternative lines (success, another key
 * heard, listening), a start link and the missed-Fn notice, and keeps their visibility in step
 * with the model's `keyTest`. Model signals and appearance changes all run `refresh`, which picks
 * one test line from the state in a fixed priority, sets its localised text, then decides
 * separately whether the Fn notice and the rule show. The buttons only call into the model; the
 * state change they cause comes back through those same signals. `refresh` emits `refreshed` last,
 * so the card reads `hasContent` after every visibility is set.
 */
#include "Pelmor_Voice/KeyTestRow.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QFont lineFont()
{
    return BrandFont::font(BrandFontFace::figtreeMedium, 12.5);
}

QColor ink(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

// Ignores the scheme: it has the per-scheme colour signature only so it can be passed where `ink`
// is.
QColor green(ColorScheme)
{
    return BrandPalette::brandGreen();
}

// The hairline across the card above the row.
class RuleLine final : public QWidget {
public:
    RuleLine()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewEnvironment::observe(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Faint paper in dark, the border colour in light, read on each paint so a scheme change
        // needs no stored colour.
        const bool dark = ViewEnvironment::colorScheme(this) == ColorScheme::dark;
        QPainter(this).fillRect(rect(), dark ? BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.18)
                                             : BrandPalette::brandLine());
    }
};

// The green dot beside the listening prompt.
class ListeningDot final : public QWidget {
public:
    ListeningDot() { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BrandPalette::withOpacity(BrandPalette::brandGreen(), 0.85));
        // The ellipse fills the whole fixed 7 x 7 widget, so the dot is a full circle.
        painter.drawEllipse(QRectF(rect()));
    }
};

// Installs the layout on `row` and strips margins so the row lines up with the rest of the column.
QHBoxLayout* rowLayout(QWidget* row, int spacing)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

KeyTestRow::KeyTestRow(OnboardingModel& model, KeysStep::Context context, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_context(context)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_rule = new RuleLine;
    column->addWidget(m_rule);

    m_okRow = new QWidget;
    auto* ok = rowLayout(m_okRow, 6);
    // Top-aligned so the check stays beside the first line when the text wraps to a second.
    ok->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, SymbolWeight::medium, green), 0,
                  Qt::AlignTop);
    m_okText = new WrappingText(QString(), lineFont(), green, 2);
    ok->addWidget(m_okText, 1);
    column->addWidget(m_okRow);

    m_otherRow = new QWidget;
    auto* other = rowLayout(m_otherRow, 10);
    m_otherText = new WrappingText(QString(), lineFont(), ink, 2);
    // Stretch 1 gives the text the free width while the button keeps its own width at the right.
    other->addWidget(m_otherText, 1, Qt::AlignVCenter);
    other->addSpacing(6);
    m_useOther = new GhostButton(QString());
    connect(m_useOther, &GhostButton::clicked, this, [this] { m_model.useHeardKey(); });
    other->addWidget(m_useOther, 0, Qt::AlignVCenter);
    column->addWidget(m_otherRow);

    m_listeningRow = new QWidget;
    auto* listening = rowLayout(m_listeningRow, 8);
    listening->addWidget(new ListeningDot, 0, Qt::AlignVCenter);
    m_listeningText = new WrappingText(QString(), lineFont(), ink, 2);
    listening->addWidget(m_listeningText, 1, Qt::AlignVCenter);
    column->addWidget(m_listeningRow);

    m_start = new LinkButton(QString(), lineFont(), ink);
    // Passes 1, where the screen's automatic onboarding start passes `keyTestAutoAttempts`.
    connect(m_start, &LinkButton::clicked, this, [this] { m_model.startKeyTest(1); });
    column->addWidget(m_start, 0, Qt::AlignLeft);

    m_fnNotice = new QWidget;
    auto* notice = new QVBoxLayout(m_fnNotice);
    notice->setContentsMargins(0, 2, 0, 0);
    notice->setSpacing(6);
    m_noFnTitle = new WrappingText(QString(), lineFont(), ink, 2);
    notice->addWidget(m_noFnTitle);
    m_noFnBody = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                                  [](ColorScheme scheme) { return BrandPalette::muted(scheme); }, 2);
    notice->addWidget(m_noFnBody);
    m_noFnButton = new GhostButton(QString());
    connect(m_noFnButton, &GhostButton::clicked, this, [this] { m_model.replaceFnWithRightOption(); });
    notice->addWidget(m_noFnButton, 0, Qt::AlignLeft);
    column->addWidget(m_fnNotice);

    // Height depends on width because the wrapping texts grow taller as the row narrows.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&m_model, &OnboardingModel::keyTestChanged, this, [this] { refresh(); });
    connect(&m_model, &OnboardingModel::triggersChanged, this, [this] { refresh(); });
    // Re-running `refresh` on environment changes re-reads every localised string.
    ViewEnvironment::observe(this, [this] { refresh(); });
    // Sets the correct line before the first show, so `hasContent` is valid from construction.
    refresh();
}

QString KeyTestRow::lineText() const
{
    // The start link and `nothing` both yield an empty string; the link's text is not reported
    // here.
    switch (m_line) {
    case Line::ok:
        return m_okText->text();
    case Line::other:
        return m_otherText->text();
    case Line::listening:
        return m_listeningText->text();
    case Line::start:
    case Line::nothing:
        break;
    }
    return {};
}

void KeyTestRow::refresh()
{
    const KeyTestState& test = m_model.keyTest();
    const bool settings = m_context == KeysStep::Context::settings;
    // Priority `ok` > `other` > `listening` > start link: a state with both `listening` and
    // `other` set shows the other-key line.
    if (test.ok) {
        m_line = Line::ok;
        m_okText->setText(localized(QStringLiteral("keys.test.ok")));
    } else if (test.other) {
        m_line = Line::other;
        // The same layout-aware name goes into both the sentence and the button.
        const QString name = displayName(*test.other, m_model.keyboardLayout());
        m_otherText->setText(localized(QStringLiteral("keys.test.other"), name));
        m_useOther->setText(localized(QStringLiteral("keys.test.useOther"), name));
        // The button's text sets its width, so the layout is asked to measure it again.
        m_useOther->updateGeometry();
    } else if (test.listening) {
        m_line = Line::listening;
        m_listeningText->setText(localized(QStringLiteral("keys.test.prompt")));
    } else if (settings) {
        m_line = Line::start;
        m_start->setText(localized(QStringLiteral("keys.test.start")));
        m_start->updateGeometry();
    } else {
        m_line = Line::nothing;
    }
    // Independent of the chosen line: `missedFn` with `listening` shows the prompt and the notice
    // together; success hides it.
    m_showsFnNotice = !test.ok && test.missedFn;
    if (m_showsFnNotice) {
        m_noFnTitle->setText(localized(QStringLiteral("keys.noFn.title")));
        m_noFnBody->setText(localized(QStringLiteral("keys.noFn.body")));
        m_noFnButton->setText(localized(QStringLiteral("keys.noFn.button")));
        m_noFnButton->updateGeometry();
    }
    // Always true in settings because the start link is then the fallback line; in onboarding an
    // idle state gives false and the card hides the row.
    m_hasContent = test.ok || test.listening || test.missedFn || test.other.has_value() || settings;

    m_rule->setVisible(m_hasContent);
    m_okRow->setVisible(m_line == Line::ok);
    m_otherRow->setVisible(m_line == Line::other);
    m_listeningRow->setVisible(m_line == Line::listening);
    m_start->setVisible(m_line == Line::start);
    m_fnNotice->setVisible(m_showsFnNotice);
    // Emitted after every visibility change, so listeners see the final state.
    Q_EMIT refreshed();
}
