/*
 * Builds the scrollable hands-free settings page: a title, a note, the user's commands view, three
 * setup steps with guide pictures, the live test, troubleshooting and a privacy line. build()
 * creates all of this content afresh, on construction and on each UI language change. Only the
 * commands view, built once in the constructor, is carried over into each new content. Flags such
 * as m_shortcutOpenError, m_keyboardSettingsMissing and m_copiedPhrase record what the user did,
 * and refresh() turns them into widget visibility. Non-spontaneous show and hide events arm and
 * disarm the bridge's test and start and stop the install check. Async installs carry a generation
 * number so that late results are dropped.
 */
#include "Pelmor_Voice/HandsFreePane.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/HandsFreeCommandsView.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/HandsFreeGuideImage.h"
#include "Pelmor_Voice/HandsFreeInsetBox.h"
#include "Pelmor_Voice/HandsFreeInstallCheck.h"
#include "Pelmor_Voice/HandsFreeLiveTest.h"
#include "Pelmor_Voice/HandsFreeStepHeader.h"
#include "Pelmor_Voice/HandsFreeTroubleshooting.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/ModeBadge.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/BuildSettings.h"
#include "Platform/Defaults.h"
#include "Platform/Pasteboard.h"
#include "Platform/TaskHandle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Colour providers shared by the page's texts and symbols, each taking the current colour scheme.
const auto kInk = [](ColorScheme scheme) { return OnboardingColors::ink(scheme); };
const auto kSecondary = [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); };
const auto kGreen = [](ColorScheme) { return OnboardingColors::success(); };
const auto kRed = [](ColorScheme scheme) { return OnboardingColors::error(scheme); };

// A phrase to copy: a waveform (a check once copied) and the phrase on an inset box whose
// outline turns green while it is the copied one.
class PhraseButton final : public QAbstractButton {
public:
    // The copied state is a predicate asked at each paint, so the button stores no copy of the
    // page's state.
    PhraseButton(const QString& phrase, std::function<bool()> copied)
        : m_copied(std::move(copied))
        , m_font(BrandFont::font(BrandFontFace::figtreeMedium, 12.5))
    {
        setText(phrase);
        setCursor(Qt::PointingHandCursor);
        ViewEnvironment::observe(this);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(m_font);
        const int icon = int(SymbolImage::boxSide(11.5));
        // Left padding 11, icon, a gap of 6, the text and right padding 11. The height is the
        // taller of icon and text plus 6 above and 6 below.
        return QSize(11 + icon + 6 + metrics.horizontalAdvance(text()) + 11,
                     std::max(icon, metrics.height()) + 12);
    }
    // Equal to the size hint, so a layout never squeezes the phrase.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        // An empty predicate counts as not copied.
        const bool copied = m_copied && m_copied();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(copied ? OnboardingColors::success() : OnboardingColors::hairline(scheme), 1));
        painter.setBrush(OnboardingColors::insetFill(scheme));
        // Inset by half a pixel so the 1-wide pen falls entirely inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
        const qreal ratio = ViewEnvironment::pixelRatio(painter);
        const qreal side = SymbolImage::boxSide(11.5);
        const QImage icon
            = SymbolImage::render(copied ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("waveform"), 11.5,
                                  SymbolWeight::semibold,
                                  copied ? OnboardingColors::success() : OnboardingColors::secondary(scheme), ratio);
        // The icon is at x = 11 and centred vertically, matching the left padding in sizeHint.
        painter.drawImage(QRectF(11, (height() - side) / 2, side, side), icon);
        painter.setFont(m_font);
        painter.setPen(OnboardingColors::ink(scheme));
        // The text starts after the icon and gap. The width subtracts 11 + 6 + 11 = 28 as well as
        // the icon side, leaving the same right padding as sizeHint.
        painter.drawText(QRectF(11 + side + 6, 0, width() - side - 28, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         text());
    }

private:
    std::function<bool()> m_copied;
    QFont m_font;
};

// Creates a vertical layout with no margins, installed on owner when one is given, or
// free-standing for nesting.
QVBoxLayout* stack(int spacing, QWidget* owner = nullptr)
{
    auto* layout = owner ? new QVBoxLayout(owner) : new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Lines a step's later rows up with its header's title.
void addIndented(QVBoxLayout* step, QWidget* widget)
{
    auto* row = new QHBoxLayout;
    // The left margin is the step header's text indent, so the row starts under the header's
    // title.
    row->setContentsMargins(HandsFreeStepHeader::textIndent, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(widget, 1);
    // A narrower widget (a guide picture) stays at the leading edge.
    row->addStretch(0);
    step->addLayout(row);
}

// For a nested layout: it gets all the stretch and fills the row, with no trailing stretch.
void addIndented(QVBoxLayout* step, QLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(HandsFreeStepHeader::textIndent, 0, 0, 0);
    row->setSpacing(0);
    row->addLayout(layout, 1);
    step->addLayout(row);
}

// The page's backdrop: the window colour behind the column, wherever the page is shown.
class Backdrop final : public QWidget {
public:
    Backdrop() { ViewEnvironment::observe(this); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Fills the whole content with the window colour, so the page looks the same under any
        // host.
        painter.fillRect(rect(), OnboardingColors::windowBackground(ViewEnvironment::colorScheme(this)));
    }
};

// A one-unit hairline between steps, coloured for the current scheme.
QWidget* divider()
{
    class Divider final : public QWidget {
    public:
        Divider()
        {
            setFixedHeight(1);
            ViewEnvironment::observe(this);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), OnboardingColors::hairline(ViewEnvironment::colorScheme(this)));
        }
    };
    return new Divider;
}

} // namespace

QStringList HandsFreePane::samplePhrases()
{
    // One copy button is built per phrase, in this order.
    return { QStringLiteral("Hey Pelmor"), QStringLiteral("헤이 펠모르") };
}

QString HandsFreePane::startShortcutDisplayName()
{
    // The Korean shortcut name is used only when the UI language code is exactly "ko"; every other
    // language gets the English one.
    return currentUILanguageCode() == QStringLiteral("ko") ? HandsFreeCursorBridge::startShortcutKoreanName()
                                                           : HandsFreeCursorBridge::startShortcutEnglishName();
}

void HandsFreePane::copyText(Pasteboard* pasteboard, const QString& text)
{
    // Without a pasteboard nothing is copied.
    if (!pasteboard)
        return;
    // Clears first, so the pasteboard holds only the new text.
    pasteboard->clear();
    pasteboard->writeText(text);
}

HandsFreePane::HandsFreePane(OnboardingModel* model, HandsFreeCursorBridge& bridge, Services services, QWidget* parent)
    : QWidget(parent)
    , m_bridge(bridge)
    , m_model(model)
    , m_services(std::move(services))
    , m_installCheck(std::make_unique<HandsFreeInstallCheck>(bridge, m_services.scheduler,
                                                             m_services.installCheckIntervalSeconds))
{
    // Content is swapped in and out of this scroll area by build(). Horizontal scrolling is off
    // and the widget is resizable, so the column follows the viewport's width.
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    // Created once, before the first build(), and moved into each new content, so its state
    // survives a rebuild. Without injected defaults it uses Defaults::standard().
    m_commandsView = new HandsFreeCommandsView(
        bridge, { .scheduler = m_services.scheduler,
                  .defaults = m_services.defaults ? *m_services.defaults : Defaults::standard(),
                  .applications = m_services.applications,
                  .openVocalShortcuts = m_services.openVocalShortcuts,
                  .ownIdentifier = BuildSettings::current().identifier });
    build();

    connect(&bridge, &HandsFreeCursorBridge::isShortcutInstalledChanged, this, [this] { refresh(); });
    // A language change rebuilds every localized text by running build() again.
    connect(&UILanguageObserver::shared(), &UILanguageObserver::uiLanguageDidChange, this, [this] { build(); });
    if (model)
        connect(model, &OnboardingModel::changed, this, [this] { update(); });
}

// The install check runs only between a non-spontaneous show and hide, so a running check marks a
// pane that is still shown.
HandsFreePane::~HandsFreePane()
{
    // A pane that goes while shown leaves the test disarmed, as hiding would.
    if (m_installCheck->isRunning())
        m_bridge.setTestArmed(false);
}

void HandsFreePane::build()
{
    // These lists and the keys link point into the content that is about to be deleted, so they
    // are emptied before new widgets are added.
    m_headers.clear();
    m_guides.clear();
    m_phraseButtons.clear();
    m_keysLink = nullptr;
    const bool haveKeys = bool(m_services.onOpenKeys);

    auto* content = new Backdrop;
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 20, 24, 24);
    outer->setSpacing(0);
    m_column = new QWidget;
    // The column is capped at maximumColumnWidth. The stretch after it keeps a narrower column at
    // the leading edge.
    m_column->setMaximumWidth(maximumColumnWidth);
    outer->addWidget(m_column, 1, Qt::AlignTop);
    outer->addStretch(0);
    QVBoxLayout* column = stack(14, m_column);

    // 1-2. Title, badge, subtitle.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(new TextLine(localized(QStringLiteral("handsfree.title")),
                                     BrandFont::font(BrandFontFace::gabaritoBold, 26), kInk),
                        0, Qt::AlignBottom);
    titleRow->addWidget(new ModeBadge(ModeBadge::Kind::advancedOptional), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    column->addWidget(new WrappingText(localized(QStringLiteral("handsfree.subtitle")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 13.5), kSecondary, 1));

    // 3. The advanced note, with the way to the trigger keys.
    auto* note = new HandsFreeInsetBox(10, HandsFreeInsetBox::hairline());
    {
        auto* row = new QHBoxLayout(note);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        auto* symbol = new SymbolView(QStringLiteral("keyboard"), 13.5, SymbolWeight::semibold, kInk);
        symbol->setContentsMargins(0, 1, 0, 0);
        row->addWidget(symbol, 0, Qt::AlignTop);
        QVBoxLayout* texts = stack(4);
        texts->addWidget(new WrappingText(localized(QStringLiteral("handsfree.advancedNote")),
                                          BrandFont::font(BrandFontFace::figtreeRegular, 12.5),
                                          [](ColorScheme scheme) {
                                              // The note's text is ink at 88% opacity for the
                                              // current scheme.
                                              return BrandPalette::withOpacity(OnboardingColors::ink(scheme), 0.88);
                                          },
                                          1));
        if (haveKeys) {
            // Built only when an onOpenKeys callback exists; otherwise m_keysLink stays null.
            m_keysLink = new LinkButton(localized(QStringLiteral("handsfree.openKeysLink")),
                                        BrandFont::font(BrandFontFace::figtreeMedium, 12), kInk);
            connect(m_keysLink, &QAbstractButton::clicked, this, [this] {
                if (m_services.onOpenKeys)
                    m_services.onOpenKeys();
            });
            texts->addWidget(m_keysLink, 0, Qt::AlignLeft);
        }
        row->addLayout(texts, 1);
    }
    column->addWidget(note);

    // 4. The user's own hands-free commands go here.
    m_commandsSlot = stack(0);
    column->addLayout(m_commandsSlot);
    // Moved out of the old content before that goes.
    m_commandsSlot->addWidget(m_commandsView);

    // 5. The three steps.
    auto* steps = new QWidget;
    QVBoxLayout* stepsLayout = stack(16, steps);
    stepsLayout->addWidget(new TextLine(localized(QStringLiteral("handsfree.steps.title")),
                                        BrandFont::font(BrandFontFace::gabaritoBold, 16), kInk),
                           0, Qt::AlignLeft);

    // Step 1: the start launcher.
    QVBoxLayout* step1 = stack(10);
    // Marked done from the bridge at build time; refresh() updates it again whenever the install
    // state changes.
    auto* header1 = new HandsFreeStepHeader(QStringLiteral("1"), localized(QStringLiteral("handsfree.step1.title")),
                                            localized(QStringLiteral("handsfree.step1.body")),
                                            m_bridge.isShortcutInstalled());
    m_headers.append(header1);
    step1->addWidget(header1);
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(10);
    m_addButton = new PrimaryButton(localized(QStringLiteral("handsfree.addShortcutButton")));
    connect(m_addButton, &QAbstractButton::clicked, this, [this] { addStartShortcut(); });
    addRow->addWidget(m_addButton, 0, Qt::AlignVCenter);
    // Shown or hidden by refresh() according to whether the shortcut is installed.
    m_addedChip = new Chip(localized(QStringLiteral("handsfree.shortcutAdded")), true);
    addRow->addWidget(m_addedChip, 0, Qt::AlignVCenter);
    addRow->addStretch(1);
    addIndented(step1, addRow);
    // Hidden by refresh() unless the last install attempt reported failure.
    m_errorLine = new WrappingText(localized(QStringLiteral("handsfree.shortcutOpenError")),
                                   BrandFont::font(BrandFontFace::figtreeRegular, 11.5), kRed, 1);
    addIndented(step1, m_errorLine);
    m_openButton = new GhostButton(localized(QStringLiteral("handsfree.command.openShortcut")));
    connect(m_openButton, &QAbstractButton::clicked, this, [this] { openStartShortcut(); });
    auto* openRow = new QHBoxLayout;
    openRow->addWidget(m_openButton, 0);
    openRow->addStretch(1);
    addIndented(step1, openRow);
    addIndented(step1, new WrappingText(localized(QStringLiteral("handsfree.command.approval")),
                                        BrandFont::font(BrandFontFace::figtreeRegular, 12), kSecondary, 1));
    auto* guide1 = new HandsFreeGuideImage(1, m_services.resourceRoot);
    m_guides.append(guide1);
    addIndented(step1, guide1);
    stepsLayout->addLayout(step1);
    stepsLayout->addWidget(divider());

    // Step 2: a key for it, in the desktop's keyboard settings.
    QVBoxLayout* step2 = stack(10);
    auto* header2 = new HandsFreeStepHeader(QStringLiteral("2"), localized(QStringLiteral("handsfree.step2.title")),
                                            localized(QStringLiteral("handsfree.step2.body"), startShortcutDisplayName()),
                                            false);
    m_headers.append(header2);
    step2->addWidget(header2);
    auto* settingsRow = new QHBoxLayout;
    settingsRow->setSpacing(10);
    m_settingsButton = new PrimaryButton(localized(QStringLiteral("handsfree.openSettings")));
    connect(m_settingsButton, &QAbstractButton::clicked, this, [this] { openKeyboardSettings(); });
    settingsRow->addWidget(m_settingsButton, 0, Qt::AlignVCenter);
    settingsRow->addStretch(1);
    addIndented(step2, settingsRow);
    // Shown by refresh() only after the keyboard settings could not be opened.
    m_settingsHelp = new WrappingText(localized(QStringLiteral("handsfree.help.keyboardShortcuts")),
                                      BrandFont::font(BrandFontFace::figtreeRegular, 11.5), kSecondary, 1);
    addIndented(step2, m_settingsHelp);
    auto* guide2 = new HandsFreeGuideImage(2, m_services.resourceRoot);
    m_guides.append(guide2);
    addIndented(step2, guide2);
    stepsLayout->addLayout(step2);
    stepsLayout->addWidget(divider());

    // Step 3: press it, or say a phrase to a voice-control tool.
    QVBoxLayout* step3 = stack(10);
    auto* header3 = new HandsFreeStepHeader(QStringLiteral("3"), localized(QStringLiteral("handsfree.step3.title")),
                                            localized(QStringLiteral("handsfree.step3.body")), false);
    m_headers.append(header3);
    step3->addWidget(header3);
    auto* phrases = new QHBoxLayout;
    phrases->setSpacing(8);
    for (const QString& phrase : samplePhrases()) {
        // Each button compares its own phrase with m_copiedPhrase, so copying another phrase moves
        // the check mark.
        auto* button = new PhraseButton(phrase, [this, phrase] { return m_copiedPhrase == phrase; });
        connect(button, &QAbstractButton::clicked, this, [this, phrase] { copyPhrase(phrase); });
        m_phraseButtons.append(button);
        phrases->addWidget(button, 0, Qt::AlignVCenter);
    }
    phrases->addStretch(1);
    addIndented(step3, phrases);
    // Starts empty; refresh() sets the copied message when a phrase has been copied.
    m_copiedLine = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 11.5), kGreen, 1);
    addIndented(step3, m_copiedLine);
    auto* guide3 = new HandsFreeGuideImage(3, m_services.resourceRoot);
    m_guides.append(guide3);
    addIndented(step3, guide3);
    stepsLayout->addLayout(step3);
    column->addWidget(new Card(steps, true));

    // 6. The live test.
    m_liveTest = new HandsFreeLiveTest(m_bridge, m_services.onOpenKeys);
    column->addWidget(new Card(m_liveTest, false));

    // 7. Troubleshooting.
    const bool unfolded = m_troubleshooting && m_troubleshooting->isUnfolded();
    const bool copied = m_troubleshooting && m_troubleshooting->isURLCopied();
    m_troubleshooting = new HandsFreeTroubleshooting(HandsFreeCursorBridge::cursorWakeURL().toString(),
                                                     [this](const QString& text) {
                                                         copyText(m_services.pasteboard, text);
                                                     });
    // The new block is toggled once to reproduce the unfolded state.
    if (unfolded)
        m_troubleshooting->toggle();
    if (copied)
        m_troubleshooting->copyCursorURL();
    column->addWidget(new Card(m_troubleshooting, false));

    // 8. The privacy note.
    auto* privacy = new QHBoxLayout;
    privacy->setContentsMargins(0, 2, 0, 0);
    privacy->setSpacing(8);
    auto* lock = new SymbolView(QStringLiteral("lock.shield"), 13, SymbolWeight::semibold, kGreen);
    lock->setContentsMargins(0, 1, 0, 0);
    privacy->addWidget(lock, 0, Qt::AlignTop);
    privacy->addWidget(new WrappingText(localized(QStringLiteral("handsfree.privacyNote")),
                                        BrandFont::font(BrandFontFace::figtreeRegular, 12), kSecondary, 1),
                       1);
    column->addLayout(privacy);
    column->addStretch(1);

    // The old content goes with its widgets; the scroll position starts at the top.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(content);
    // Applies the current flags and install state to the widgets just built.
    refresh();
}

void HandsFreePane::refresh()
{
    const bool installed = m_bridge.isShortcutInstalled();
    // The guard covers a call made before build() has filled the headers.
    if (!m_headers.isEmpty())
        m_headers.first()->setDone(installed);
    m_addedChip->setVisible(installed);
    m_openButton->setEnabled(installed);
    // Each flag maps directly to one widget's visibility, so refresh() can be called any number of
    // times.
    m_errorLine->setVisible(m_shortcutOpenError);
    m_settingsHelp->setVisible(m_keyboardSettingsMissing);
    m_copiedLine->setVisible(m_copiedPhrase.has_value());
    if (m_copiedPhrase)
        m_copiedLine->setText(localized(QStringLiteral("handsfree.phrases.copied"), *m_copiedPhrase));
    // Phrase buttons repaint so their predicates pick up the current copied phrase.
    for (QAbstractButton* button : m_phraseButtons)
        button->update();
}

void HandsFreePane::resetViewState()
{
    // Bumping the generation makes the result of any install still in progress be dropped when it
    // completes.
    ++m_addGeneration;
    m_copiedPhrase.reset();
    m_shortcutOpenError = false;
    m_keyboardSettingsMissing = false;
    if (m_troubleshooting)
        m_troubleshooting->reset();
    refresh();
}

void HandsFreePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows, which come from the window system, keep the page as it was. Only a show
    // made by the application resets it.
    if (event->spontaneous())
        return;
    // Clears the view state, reloads the guide pictures, arms the test, then starts the install
    // check.
    resetViewState();
    for (HandsFreeGuideImage* guide : m_guides)
        guide->reload();
    m_bridge.setTestArmed(true);
    m_installCheck->start();
}

void HandsFreePane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The mirror of showEvent: only a non-spontaneous hide disarms the test and stops the check.
    if (event->spontaneous())
        return;
    m_bridge.setTestArmed(false);
    m_installCheck->stop();
}

void HandsFreePane::addStartShortcut()
{
    // The language is decided at click time and captured, so a later language change does not
    // alter this install.
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    QPointer<HandsFreePane> self(this);
    QPointer<HandsFreeCursorBridge> bridge(&m_bridge);
    // The generation at click time; a reset or a fresh show in the meantime makes the result
    // stale.
    const quint64 generation = m_addGeneration;
    const QString root = m_services.resourceRoot;
    auto install = [self, bridge, generation, korean, root](CancellationToken) -> QCoro::Task<void> {
        // Nothing is attempted once the bridge is gone.
        if (!bridge)
            co_return;
        QCoro::Task<bool> installing = bridge->installStartShortcut(korean, root);
        const bool opened = co_await installing;
        // A result for a page shown afresh since belongs to no visible state.
        if (!self || self->m_addGeneration != generation)
            co_return;
        // A false result shows the error line; a true one clears an earlier error.
        self->m_shortcutOpenError = !opened;
        self->refresh();
    };
    // The install coroutine runs on the services' scheduler.
    TaskHandle<void>::spawn(m_services.scheduler, std::move(install));
}

void HandsFreePane::openStartShortcut()
{
    QPointer<HandsFreeCursorBridge> bridge(&m_bridge);
    // The open result is awaited but not used, so this page shows no error for it.
    auto open = [bridge](CancellationToken) -> QCoro::Task<void> {
        if (!bridge)
            co_return;
        QCoro::Task<void> opening = bridge->openInstalledStartShortcut();
        co_await opening;
    };
    TaskHandle<void>::spawn(m_services.scheduler, std::move(open));
}

void HandsFreePane::openKeyboardSettings()
{
    // Where the desktop has no settings we can open, the page says what to do instead.
    m_keyboardSettingsMissing = !(m_services.openVocalShortcuts && m_services.openVocalShortcuts());
    refresh();
}

void HandsFreePane::copyPhrase(const QString& phrase)
{
    // The phrase is recorded even when there is no pasteboard and nothing was copied.
    copyText(m_services.pasteboard, phrase);
    m_copiedPhrase = phrase;
    refresh();
}

void HandsFreePane::copyCursorURL()
{
    // These forwarders act on the current troubleshooting block, the one created by the latest
    // build().
    m_troubleshooting->copyCursorURL();
}

void HandsFreePane::toggleTroubleshooting()
{
    m_troubleshooting->toggle();
}

void HandsFreePane::startLiveTest()
{
    m_liveTest->startLiveTest();
}

bool HandsFreePane::isTroubleshootingUnfolded() const
{
    return m_troubleshooting->isUnfolded();
}

bool HandsFreePane::isURLCopied() const
{
    return m_troubleshooting->isURLCopied();
}

bool HandsFreePane::isInstallCheckRunning() const
{
    return m_installCheck->isRunning();
}

HandsFreeStepHeader* HandsFreePane::stepHeader(int step) const
{
    // Steps are numbered from 1. For example, step 3 returns m_headers[2], while step 0 or any
    // step past the list returns null.
    return step >= 1 && step <= m_headers.size() ? m_headers[step - 1] : nullptr;
}

HandsFreeGuideImage* HandsFreePane::guideImage(int step) const
{
    return step >= 1 && step <= m_guides.size() ? m_guides[step - 1] : nullptr;
}

// Returns up to two links: the note's keys link and the live test's send-by-voice link. Each is
// included only if it was built.
QList<LinkButton*> HandsFreePane::keysLinks() const
{
    QList<LinkButton*> links;
    if (m_keysLink)
        links.append(m_keysLink);
    if (LinkButton* sendByVoice = m_liveTest->sendByVoiceLink())
        links.append(sendByVoice);
    return links;
}
