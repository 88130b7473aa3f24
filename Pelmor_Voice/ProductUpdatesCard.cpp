/*
 * Builds the product-updates card and moves it between its states. The constructor reads the
 * stored subscribed flag and stacks a title and body above two alternatives: a confirmation row,
 * and a form with the address field, the submit button, the consent row and an error line. Every
 * edit, tick and outcome calls `refresh`, which derives visibility, the button's text and
 * enablement, and the error line from `m_subscribed`, `m_submitting` and `m_error`. `submit` hands
 * the request to a self-deleting `ProductUpdatesSubmission`, whose signals call `finish`.
 * `restyle` recolours the field and the box whenever the view environment changes.
 */
#include "Pelmor_Voice/ProductUpdatesCard.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/EmailAddress.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ProductUpdatesSubmission.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/Defaults.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// The colour function for secondary text, handed by name to several `WrappingText`s.
QColor muted(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

// The consent's words beside the box; a click on them ticks the box, as a label's would.
class ConsentLabel final : public QWidget {
public:
    // The text is laid out with no margins, so the clickable area is the text itself. The box is
    // only pointed to, not placed here.
    ConsentLabel(QCheckBox* box, WrappingText* text)
        : m_box(box)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(text);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The box toggles only when a left button is released inside the label, so a press dragged
        // off does nothing. `toggle` emits `toggled`, which refreshes the card through the
        // connection made in the constructor.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_box->toggle();
    }

private:
    QCheckBox* m_box;
};

} // namespace

ProductUpdatesCard::Services ProductUpdatesCard::Services::standard(Defaults* defaults)
{
    // A null `defaults` falls back to the standard store. The client is always the shared one.
    return Services { &ProductUpdatesClient::shared(), defaults ? defaults : &Defaults::standard() };
}

ProductUpdatesCard::ProductUpdatesCard(ProductUpdatesClient::Source source, Services services, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_services(services)
{
    // The flag is read before the widgets are built, so a card made after an earlier success opens
    // on the confirmation once the final `refresh` hides the form.
    m_subscribed = ProductUpdatesSubmission::storedSubscribed(*m_services.defaults);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    column->addWidget(new WrappingText(localized(QStringLiteral("updates.title")),
                                       BrandFont::font(BrandFontFace::gabaritoBold, 15),
                                       [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }, 1));
    column->addWidget(new WrappingText(localized(QStringLiteral("updates.body")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 1));

    // Subscribed: the confirmation alone.
    m_confirmation = new QWidget;
    auto* confirmation = new QHBoxLayout(m_confirmation);
    confirmation->setContentsMargins(0, 0, 0, 0);
    confirmation->setSpacing(6);
    confirmation->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, SymbolWeight::medium,
                                           [](ColorScheme) { return OnboardingColors::success(); }),
                            0, Qt::AlignTop);
    m_subscribedLabel = new WrappingText(localized(QStringLiteral("updates.subscribed")),
                                         BrandFont::font(BrandFontFace::figtreeMedium, 12),
                                         [](ColorScheme) { return OnboardingColors::success(); }, 1);
    confirmation->addWidget(m_subscribedLabel, 1);
    column->addWidget(m_confirmation);

    // Not subscribed: the address, the button, the consent and the error.
    m_form = new QWidget;
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(9);
    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    m_email = new QLineEdit;
    m_email->setPlaceholderText(localized(QStringLiteral("updates.emailPlaceholder")));
    m_email->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 13));
    m_email->setAccessibleName(localized(QStringLiteral("updates.emailPlaceholder")));
    // The hints ask on-screen keyboards for e-mail characters and no automatic capitals; the
    // client lowercases the address anyway.
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->setMaxLength(320);
    // Return in the field subscribes instead of finishing the window's step.
    m_email->installEventFilter(this);
    // Every keystroke refreshes, so the button's enablement follows the e-mail rule as the user
    // types.
    connect(m_email, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Return still reaches the field, because the filter only accepts the shortcut-override event.
    // `submit` does nothing when `canSubmit` is false or the card is already subscribed.
    connect(m_email, &QLineEdit::returnPressed, this, [this] { submit(); });
    entry->addWidget(m_email, 1);
    m_submit = new GhostButton(localized(QStringLiteral("updates.submit")));
    connect(m_submit, &GhostButton::clicked, this, [this] { submit(); });
    entry->addWidget(m_submit, 0, Qt::AlignVCenter);
    form->addLayout(entry);

    auto* consentRow = new QHBoxLayout;
    consentRow->setSpacing(6);
    m_consent = new QCheckBox;
    const QString consentText = localized(QStringLiteral("updates.consentCheckbox"));
    m_consent->setAccessibleName(consentText);
    // Ticking or unticking the box re-evaluates whether the button can be pressed.
    connect(m_consent, &QCheckBox::toggled, this, [this] { refresh(); });
    consentRow->addWidget(m_consent, 0, Qt::AlignTop);
    consentRow->addWidget(new ConsentLabel(m_consent, new WrappingText(consentText,
                                                                       BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                                                       muted, 1)),
                          1);
    form->addLayout(consentRow);

    // The error line starts empty; `refresh` fills it and shows it only while `m_error` holds a
    // value.
    m_errorLabel = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                    [](ColorScheme scheme) { return OnboardingColors::error(scheme); }, 1);
    form->addWidget(m_errorLabel);
    column->addWidget(m_form);

    m_card = new Card(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    // `restyle` and `refresh` also run once here, so the first paint already has the scheme's
    // colours and the right state.
    ViewEnvironment::observe(this, [this] { restyle(); });
    restyle();
    refresh();
}

QString ProductUpdatesCard::email() const
{
    return m_email->text();
}

bool ProductUpdatesCard::consent() const
{
    return m_consent->isChecked();
}

bool ProductUpdatesCard::canSubmit() const
{
    // `m_subscribed` is not part of this check; `submit` tests it separately. A running request
    // keeps this false, so a second press cannot start another.
    return consent() && isValidEmail(email()) && !m_submitting;
}

void ProductUpdatesCard::submit()
{
    // The check is repeated here because `submit` is public and also reached from Return, not only
    // from the enabled button.
    if (!canSubmit() || m_subscribed)
        return;
    // The card enters the submitting state and refreshes before the request exists. The button
    // then shows the submitting text and is disabled, and any old error line disappears at once.
    m_submitting = true;
    m_error.reset();
    refresh();
    // The raw text of the field is sent; the client trims and lowercases it. The submission has no
    // parent and deletes itself once it has reported.
    auto* submission = new ProductUpdatesSubmission(
        *m_services.client, *m_services.defaults,
        ProductUpdatesSubmission::Request { email(), consent(), m_source, currentUILanguageCode() });
    // The connections end with the card; the submission goes on without it.
    connect(submission, &ProductUpdatesSubmission::succeeded, this, [this] { finish(true); });
    connect(submission, &ProductUpdatesSubmission::failed, this, [this] { finish(false); });
    // Both connections exist before `start`. A refusal reported at once would otherwise be lost,
    // and the card would stay submitting.
    submission->start();
}

void ProductUpdatesCard::finish(bool succeeded)
{
    // Either outcome re-enables the form. A failure keeps the address and the tick for a retry,
    // and its error line stays until the next `submit` clears it.
    m_submitting = false;
    if (succeeded)
        m_subscribed = true;
    else
        m_error = localized(QStringLiteral("updates.error"));
    refresh();
}

bool ProductUpdatesCard::eventFilter(QObject* watched, QEvent* event)
{
    // The shortcut-override event comes before the key press. Accepting it claims Return for the
    // field, so a window shortcut or default button bound to Return does not fire. The key press
    // then reaches the line edit, which emits `returnPressed`.
    if (watched == m_email && event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProductUpdatesCard::refresh()
{
    // Exactly one of the confirmation and the form is visible at any time.
    m_confirmation->setVisible(m_subscribed);
    m_form->setVisible(!m_subscribed);
    // The label changes length between submit and submitting, so `updateGeometry` makes the layout
    // ask the button's size hint again.
    m_submit->setText(localized(m_submitting ? QStringLiteral("updates.submitting") : QStringLiteral("updates.submit")));
    m_submit->setEnabled(canSubmit());
    m_submit->updateGeometry();
    // With no error the text is empty and the label is hidden.
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

void ProductUpdatesCard::restyle()
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor ink = OnboardingColors::ink(scheme);
    // The same field colour fills the line edit and the box's Base and Button roles, so the two
    // controls match in either scheme.
    const QColor field = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandNight(), 0.6),
                                            BrandPalette::brandCard());
    const QColor border = OnboardingColors::hairline(scheme);
    // `HexArgb` keeps the alpha, so the 0.6 field and 0.5 selection opacities survive in the style
    // sheet.
    m_email->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                          "border-radius: 7px; padding: 4px 8px; selection-background-color: %4; }")
                               .arg(field.name(QColor::HexArgb), ink.name(QColor::HexArgb), border.name(QColor::HexArgb),
                                    BrandPalette::withOpacity(BrandPalette::brandGreen(), 0.5).name(QColor::HexArgb)));
    // The style sheet sets no placeholder colour, so it goes through the palette.
    QPalette palette = m_email->palette();
    palette.setColor(QPalette::PlaceholderText, OnboardingColors::secondary(scheme));
    m_email->setPalette(palette);
    // The check box is coloured through palette roles, with no style sheet.
    QPalette box = m_consent->palette();
    box.setColor(QPalette::Base, field);
    box.setColor(QPalette::Window, OnboardingColors::windowBackground(scheme));
    box.setColor(QPalette::Text, ink);
    box.setColor(QPalette::WindowText, ink);
    box.setColor(QPalette::Button, field);
    box.setColor(QPalette::ButtonText, ink);
    m_consent->setPalette(box);
}
