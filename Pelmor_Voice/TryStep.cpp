/*
 * Builds the onboarding try page and keeps it in step with an OnboardingModel. The constructor
 * lays out the header, the on-device model banner, the framed editor, the keys reminder and the
 * success and fallback rows once, all with empty texts. refresh then sets every text, visibility,
 * size and colour from the model; it runs at construction, on each model change and on each
 * view-environment notification. The editor and the model's tryText hold one text: typing writes
 * into the model, and refresh writes the model's text back into the editor only when the two
 * differ. rebuildKeyEntries replaces the key chips only when the entries or the localized verb
 * changed.
 */
#include "Pelmor_Voice/TryStep.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/DoneStep.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/KeyChip.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/LocalModelProgressBar.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

constexpr qreal areaCornerRadius = 12;
constexpr qreal areaBorderWidth = 1.5;
// The editor sits this far inside the frame, and the document margin adds textInset, so text
// starts 10 + 5 = 15 px from the frame's edge.
constexpr int editorInset = 10;
// With the editor's inset, where the first line and the placeholder begin.
constexpr qreal textInset = 5;

// Passed by name to widgets as colour providers that take the scheme, as are ink and the lambdas
// below.
QColor muted(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

QColor ink(ColorScheme scheme)
{
    return OnboardingColors::ink(scheme);
}

// The rounded box the try area's editor sits in.
class TryAreaFrame final : public QWidget {
public:
    // Registered with ViewEnvironment, whose colorScheme(this) the paint reads.
    explicit TryAreaFrame(QWidget* parent = nullptr) : QWidget(parent) { ViewEnvironment::observe(this); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The border lies inside the shape.
        const qreal half = areaBorderWidth / 2;
        // A stroke is centred on its path, so shrinking the rect by half the width (0.75 per side)
        // keeps the 1.5 px border fully inside the widget; the radius shrinks by the same amount
        // so the outer curve stays at 12.
        const QRectF face = QRectF(rect()).adjusted(half, half, -half, -half);
        QPainterPath shape;
        shape.addRoundedRect(face, areaCornerRadius - half, areaCornerRadius - half);
        // brandInk is the fill in one scheme and the border in the other, so face and border
        // always use different colours.
        painter.fillPath(shape, BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandCard()));
        painter.setPen(QPen(BrandPalette::pick(scheme, BrandPalette::brandPaper(), BrandPalette::brandInk()),
                            areaBorderWidth));
        painter.drawPath(shape);
    }
};

// Only bilingual maps to the dictate name; every other mode, english included, gets the english
// name.
QString modeNameKey(DictationMode mode)
{
    return mode == DictationMode::bilingual ? QStringLiteral("mode.dictate.name") : QStringLiteral("mode.english.name");
}

} // namespace

TryStep::TryStep(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Title and body start empty; refresh fills them, so a language switch updates them too.
    m_header = new StepHeader(QString(), QString());
    layout->addWidget(m_header);

    // The on-device model, while a local user lacks it.
    m_banner = new QWidget;
    auto* banner = new QVBoxLayout(m_banner);
    banner->setContentsMargins(0, 0, 0, 12);
    banner->setSpacing(8);
    auto* bannerRow = new QHBoxLayout;
    bannerRow->setSpacing(10);
    bannerRow->addWidget(new SymbolView(QStringLiteral("arrow.down.circle"), 13, SymbolWeight::medium, muted), 0,
                         Qt::AlignVCenter);
    m_bannerText = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12.5), ink, 1);
    bannerRow->addWidget(m_bannerText, 1, Qt::AlignVCenter);
    bannerRow->addSpacing(8);
    m_download = new GhostButton(QString());
    // Only starts the download; the button gives way to the progress bar at the next refresh, once
    // the model reports downloading.
    connect(m_download, &GhostButton::clicked, this, [this] { m_model.startLocalModelDownload(); });
    bannerRow->addWidget(m_download, 0, Qt::AlignVCenter);
    banner->addLayout(bannerRow);
    m_bar = new LocalModelProgressBar;
    banner->addWidget(m_bar);
    m_bannerError = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                                     [](ColorScheme scheme) { return OnboardingColors::error(scheme); }, 1);
    banner->addWidget(m_bannerError);
    layout->addWidget(m_banner);

    // The try area.
    m_area = new TryAreaFrame;
    auto* areaLayout = new QVBoxLayout(m_area);
    areaLayout->setContentsMargins(editorInset, editorInset, editorInset, editorInset);
    m_editor = new QPlainTextEdit;
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 15));
    m_editor->document()->setDocumentMargin(textInset);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both backgrounds stay unpainted, and refresh makes Base transparent, so the frame's painted
    // face shows behind the text.
    m_editor->setAutoFillBackground(false);
    m_editor->viewport()->setAutoFillBackground(false);
    // Tab moves focus out of the area instead of inserting a tab character.
    m_editor->setTabChangesFocus(true);
    areaLayout->addWidget(m_editor);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        // Typing writes into the model, whose change runs refresh; refresh then finds the texts
        // equal and leaves the editor and its caret alone.
        if (text != m_model.tryText())
            m_model.setTryText(text);
    });
    layout->addWidget(m_area);

    // Which key starts which mode.
    layout->addSpacing(14);
    m_keysLabel = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), muted);
    layout->addWidget(m_keysLabel, 0, Qt::AlignLeft);
    layout->addSpacing(6);
    // Left empty here; rebuildKeyEntries fills it with one chip and label per entry.
    m_keysRow = new QWidget;
    auto* keysRow = new QHBoxLayout(m_keysRow);
    keysRow->setContentsMargins(0, 0, 0, 0);
    keysRow->setSpacing(16);
    layout->addWidget(m_keysRow);

    // Whether something arrived.
    layout->addSpacing(12);
    m_success = new QWidget;
    auto* success = new QHBoxLayout(m_success);
    success->setContentsMargins(0, 0, 0, 0);
    success->setSpacing(6);
    success->addWidget(new SymbolView(QStringLiteral("sparkles"), 13.5, SymbolWeight::medium,
                                      [](ColorScheme) { return OnboardingColors::success(); }),
                       0, Qt::AlignVCenter);
    m_successText = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                                 [](ColorScheme) { return OnboardingColors::success(); });
    success->addWidget(m_successText, 0, Qt::AlignVCenter);
    success->addStretch(1);
    layout->addWidget(m_success);

    m_fallback = new QWidget;
    auto* fallback = new QHBoxLayout(m_fallback);
    fallback->setContentsMargins(0, 0, 0, 0);
    fallback->setSpacing(10);
    m_fallbackText = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12.5), muted, 1);
    fallback->addWidget(m_fallbackText, 1, Qt::AlignTop);
    m_openKeys = new LinkButton(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12.5), ink);
    connect(m_openKeys, &LinkButton::clicked, this, [this] { m_model.goToStep(OnboardingStep::keys); });
    fallback->addWidget(m_openKeys, 0, Qt::AlignTop);
    layout->addWidget(m_fallback);
    layout->addStretch(1);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    ViewEnvironment::observe(this, [this] { refresh(); });
    // Fills every text once, before any model change has arrived.
    refresh();
}

QList<TryStep::KeyEntry> TryStep::keyEntries() const
{
    return m_entries;
}

QString TryStep::bodyText() const
{
    return m_header->body();
}

bool TryStep::showsBanner() const
{
    return !m_banner->isHidden();
}

bool TryStep::showsBannerButton() const
{
    return showsBanner() && !m_download->isHidden();
}

bool TryStep::showsBannerProgress() const
{
    return showsBanner() && !m_bar->isHidden();
}

bool TryStep::showsBannerError() const
{
    return showsBanner() && !m_bannerError->isHidden();
}

bool TryStep::showsSuccess() const
{
    return !m_success->isHidden();
}

bool TryStep::showsPlaceholder() const
{
    // refresh always sets the placeholder from the localized string, so this is true only for an
    // empty editor and a non-empty translation.
    return m_editor->document()->isEmpty() && !m_editor->placeholderText().isEmpty();
}

void TryStep::refresh()
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const bool cloud = DoneStep::cloudDictation(m_model);
    const bool ready = m_model.localModelReady();
    const bool downloading = m_model.localModelDownloading();
    const std::optional<QString>& error = m_model.localModelError();

    m_header->setTitle(localized(QStringLiteral("ob.try.title")));
    m_header->setBody(localized(cloud ? QStringLiteral("ob.try.body") : QStringLiteral("ob.try.body.local")));

    // The banner shows only for a local user whose model is not ready. Inside it the button and
    // the progress bar exclude each other by the downloading flag, while the error shows whenever
    // one is set, even during a download.
    const bool banner = !cloud && !ready;
    m_banner->setVisible(banner);
    m_bannerText->setText(localized(QStringLiteral("ob.localModel.tryBanner")));
    m_download->setText(localized(QStringLiteral("ob.localModel.tryDownload")));
    // The localized label can change width, so the layout has to reread the button's size.
    m_download->updateGeometry();
    m_download->setVisible(!downloading);
    m_bar->setVisible(downloading);
    // The fraction is set even while the bar is hidden, so the bar shows the current value as soon
    // as it appears.
    m_bar->setFraction(m_model.localModelProgress());
    m_bannerError->setVisible(error.has_value());
    m_bannerError->setText(error.value_or(QString()));

    // The banner takes its room from the area: 150 px without it, 110 px with it.
    m_area->setFixedHeight(banner ? areaHeightWithBanner : areaHeight);
    QPalette palette = m_editor->palette();
    palette.setColor(QPalette::Text, ink(scheme));
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, BrandPalette::withOpacity(muted(scheme), 0.7));
    m_editor->setPalette(palette);
    m_editor->setPlaceholderText(localized(QStringLiteral("ob.try.placeholder")));
    m_editor->setAccessibleName(localized(QStringLiteral("ob.try.title")));
    if (m_editor->toPlainText() != m_model.tryText()) {
        // A transcript arrived (or the model was cleared): show it with the caret at its end.
        const QSignalBlocker quiet(m_editor);
        m_editor->setPlainText(m_model.tryText());
        // The caret goes to the end so further typing or dictation continues after the arrived
        // text.
        m_editor->moveCursor(QTextCursor::End);
        m_editor->viewport()->update();
    }

    m_keysLabel->setText(localized(QStringLiteral("ob.try.keysLabel")).toUpper());
    rebuildKeyEntries();

    // Any character counts, a lone space too.
    const bool filled = !m_model.tryText().isEmpty();
    // Success and fallback exclude each other: exactly one of the two rows shows.
    m_success->setVisible(filled);
    m_successText->setText(localized(QStringLiteral("ob.try.success")));
    m_fallback->setVisible(!filled);
    m_fallbackText->setText(localized(QStringLiteral("ob.try.fallback")));
    m_openKeys->setText(localized(QStringLiteral("ob.try.openKeys")));
    m_openKeys->updateGeometry();
}

void TryStep::rebuildKeyEntries()
{
    // Yields at most two entries, bilingual first, each naming only the mode's first trigger. For
    // example, a local user whose bilingual triggers are F5 and another key gets one entry: F5's
    // display name with "→ " and the dictate mode's name.
    const bool cloud = DoneStep::cloudDictation(m_model);
    QList<KeyEntry> entries;
    for (const DictationMode mode : { DictationMode::bilingual, DictationMode::english }) {
        // English needs the cloud.
        if (mode == DictationMode::english && !cloud)
            continue;
        const QList<TriggerKind> triggers = m_model.triggersFor(mode);
        if (triggers.isEmpty())
            continue;
        entries.append({ mode, displayName(triggers.first(), m_model.keyboardLayout()),
                         QStringLiteral("→ ") + localized(modeNameKey(mode)) });
    }
    // Rebuilt also when only the language changed: the verb is localised too.
    const QString verb = localized(QStringLiteral("keys.hold"));
    // refresh runs on every model change, so the chips are rebuilt only when an entry or the verb
    // differs. The verb is kept as a dynamic property on the row widget; before the first rebuild
    // it reads as an empty string.
    if (entries == m_entries && m_keysRow->property("verb").toString() == verb)
        return;
    m_entries = entries;
    m_keysRow->setProperty("verb", verb);

    QLayout* row = m_keysRow->layout();
    // Empties the whole layout, the trailing stretch included: spacer items have no widget and are
    // only deleted.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater frees the old chips only when control returns to the event loop, so
            // hiding them keeps them from showing in the meantime.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const KeyEntry& entry : m_entries) {
        auto* holder = new QWidget;
        auto* line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(7);
        line->addWidget(new KeyChip(verb, entry.key, false), 0, Qt::AlignVCenter);
        line->addWidget(new TextLine(entry.label, BrandFont::font(BrandFontFace::figtreeRegular, 12.5), muted), 0,
                        Qt::AlignVCenter);
        row->addWidget(holder);
    }
    // The row's layout is the QHBoxLayout made in the constructor; the stretch keeps the entries
    // packed to the left.
    static_cast<QHBoxLayout*>(row)->addStretch(1);
}
