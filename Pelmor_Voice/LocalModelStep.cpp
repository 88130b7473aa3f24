/*
 * Builds the local-model onboarding page once and keeps every part in step through refresh, which
 * reads the model's ready, downloading, progress and error state and sets texts, visibility and
 * the progress bar from them. refresh runs at construction, on each OnboardingModel::changed and
 * on each ViewEnvironment notice, so the widgets hold no state of their own. The button's only
 * action is asking the model to start the download; the read-only accessors let callers check what
 * the page shows.
 */
#include "Pelmor_Voice/LocalModelStep.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/LocalModelProgressBar.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Secondary text colour for a scheme, handed to the text widgets in place of a fixed colour.
QColor muted(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

} // namespace

LocalModelStep::LocalModelStep(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(10);
    // Both symbols are placed in the row; refresh shows exactly one of them, chosen by readiness.
    m_readySymbol = new SymbolView(QStringLiteral("checkmark.circle.fill"), 18, SymbolWeight::semibold,
                                   [](ColorScheme) { return OnboardingColors::success(); });
    m_missingSymbol = new SymbolView(QStringLiteral("arrow.down.circle"), 18, SymbolWeight::semibold,
                                     [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    headerRow->addWidget(m_readySymbol, 0, Qt::AlignVCenter);
    headerRow->addWidget(m_missingSymbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new WrappingText(QString(), BrandFont::font(BrandFontFace::gabaritoBold, 16),
                               [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }, 1);
    m_body = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12.5), muted, 1);
    texts->addWidget(m_title);
    texts->addWidget(m_body);
    headerRow->addLayout(texts, 1);
    headerRow->addSpacing(4);
    column->addLayout(headerRow);

    m_progressRow = new QWidget;
    auto* progress = new QVBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    m_bar = new LocalModelProgressBar;
    m_progressText = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12.5), muted);
    m_progressText->setMonospacedDigits(true);
    progress->addWidget(m_bar);
    progress->addWidget(m_progressText);
    column->addWidget(m_progressRow);

    m_button = new PrimaryButton(QString());
    connect(m_button, &PrimaryButton::clicked, this, [this] { m_model.startLocalModelDownload(); });
    column->addWidget(m_button, 0, Qt::AlignLeft);

    m_error = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                               [](ColorScheme scheme) { return OnboardingColors::error(scheme); }, 1);
    column->addWidget(m_error);

    m_card = new Card(content);
    m_card->setMaximumWidth(cardMaximumWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new StepHeader(QString(), QString());
    layout->addWidget(m_header);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    // The card takes the row's width up to cardMaximumWidth, and the trailing stretch keeps it to
    // the left.
    row->addWidget(m_card, 1);
    row->addStretch(0);
    layout->addLayout(row);
    // The final stretch pushes the header and card to the top of the page.
    layout->addStretch(1);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    ViewEnvironment::observe(this, [this] { refresh(); });
    refresh();
}

QString LocalModelStep::progressText(double progress)
{
    // Checked first, so 0.94 and above, values past 1 included, show the preparing line.
    if (progress >= preparingFrom)
        return localized(QStringLiteral("ob.localModel.preparing"));
    // Clamped while still a double: a NaN fails `>= 0` and ends as 0.
    const double percent = progress >= 0 ? std::min(progress, 1.0) * 100.0 : 0.0;
    // std::round takes halves away from zero.
    const int whole = int(std::round(percent));
    return localized(QStringLiteral("ob.localModel.downloading"), QString::number(whole));
}

QString LocalModelStep::titleText() const
{
    return m_title->text();
}

QString LocalModelStep::bodyText() const
{
    return m_body->text();
}

QString LocalModelStep::progressLine() const
{
    return m_progressText->text();
}

QString LocalModelStep::errorText() const
{
    return m_error->text();
}

QString LocalModelStep::symbolName() const
{
    // Chooses by the model's current readiness, not by which symbol widget is visible.
    return m_model.localModelReady() ? m_readySymbol->name() : m_missingSymbol->name();
}

bool LocalModelStep::showsProgress() const
{
    // isHidden rather than isVisible, so the answer reflects refresh's choice even while the page
    // itself is not shown.
    return !m_progressRow->isHidden();
}

bool LocalModelStep::showsButton() const
{
    return !m_button->isHidden();
}

bool LocalModelStep::showsError() const
{
    return !m_error->isHidden();
}

void LocalModelStep::refresh()
{
    const bool ready = m_model.localModelReady();
    const bool downloading = m_model.localModelDownloading();
    const std::optional<QString>& error = m_model.localModelError();

    // Every text is looked up again on each refresh rather than once at construction.
    m_header->setTitle(localized(QStringLiteral("ob.localModel.title")));
    m_header->setBody(localized(QStringLiteral("ob.localModel.body")));
    m_card->setHighlighted(ready);
    m_readySymbol->setVisible(ready);
    m_missingSymbol->setVisible(!ready);
    m_title->setText(localized(ready ? QStringLiteral("ob.localModel.readyTitle") : QStringLiteral("ob.localModel.cardTitle")));
    m_body->setText(localized(ready ? QStringLiteral("ob.localModel.readyBody") : QStringLiteral("ob.localModel.cardBody")));

    // A running download is shown even when the model already counts as ready.
    m_progressRow->setVisible(downloading);
    // The bar and its line are updated even while the row is hidden, so they are current the
    // moment a download starts.
    m_bar->setFraction(m_model.localModelProgress());
    m_progressText->setText(progressText(m_model.localModelProgress()));
    // The button shows only when no download runs and the model is not ready; with an error
    // present it reads as a retry.
    m_button->setVisible(!downloading && !ready);
    m_button->setText(localized(error ? QStringLiteral("ob.localModel.retry") : QStringLiteral("ob.localModel.download")));
    // A changed label can change the button's size hint, so the layout is told to recompute it.
    m_button->updateGeometry();
    m_error->setVisible(error.has_value());
    // Without an error the line gets an empty text as well as being hidden, so errorText reads
    // empty.
    m_error->setText(error.value_or(QString()));
}
