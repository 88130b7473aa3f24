/*
 * The advanced-keys list is built from a header button and three key rows, all filled from the
 * model. The model's `changed` signal drives `refresh`, which hands each row its items and prompt
 * state. Clicks on add, remove and cancel call model operations, which in turn emit `changed` and
 * come back through `refresh`. A row rebuilds its chips only when its item texts or identities
 * differ from the last call, so unrelated model changes leave its widgets alone. The header's
 * chevron angle and its count line are the only state the widget keeps besides `m_expanded`.
 */
#include "Pelmor_Voice/AdvancedKeys.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/CapturePrompt.h"
#include "Pelmor_Voice/FlowRow.h"
#include "Pelmor_Voice/KeyChip.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/KeyViewPainting.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewAnimation.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

QColor muted(ColorScheme scheme)
{
    return BrandPalette::muted(scheme);
}

// The header's chevron, turned by a fraction of a quarter turn.
class Chevron final : public QWidget {
public:
    Chevron()
        : m_animation(this)
    {
        const int side = int(SymbolImage::boxSide(10));
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void turnTo(double degrees, bool animated)
    {
        // Starting from the angle shown now, not the old target, lets a turn reversed halfway go
        // back from where it is instead of jumping.
        m_from = degrees_();
        m_to = degrees;
        m_animation.stop();
        // With no animation running, `degrees_` returns `m_to`, so a skipped or reduced-motion
        // turn shows the new angle at once.
        if (animated && m_from != m_to && !ViewEnvironment::reduceMotion(this))
            m_animation.start();
        update();
    }
    double degrees_() const
    {
        if (!m_animation.isRunning())
            return m_to;
        // Progress is clamped to 1, so a late frame draws the end angle exactly; e.g. 0.075 s into
        // a 0 to 90 turn gives progress 0.5 and 90 times the eased value at 0.5.
        const double progress = std::min(1.0, m_animation.seconds() / AdvancedKeys::turnSeconds);
        return m_from + (m_to - m_from) * ViewAnimation::easeOut().valueForProgress(progress);
    }
    bool isTurning() const { return m_animation.isRunning(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const double degrees = degrees_();
        // The angle is read before stopping, so the last frame still draws the clamped end angle;
        // after the stop, `degrees_` returns `m_to`.
        if (m_animation.isRunning() && m_animation.seconds() >= AdvancedKeys::turnSeconds)
            m_animation.stop();
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal dpr = ViewEnvironment::pixelRatio(painter);
        const QImage image = SymbolImage::render(QStringLiteral("chevron.right"), 10, SymbolWeight::bold,
                                                 BrandPalette::ink(ViewEnvironment::colorScheme(this)), dpr);
        const qreal side = SymbolImage::boxSide(10);
        // Rotating about the widget's centre turns the symbol in place: the origin moves to the
        // centre and the image is drawn centred on it.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(degrees);
        painter.drawImage(QRectF(-side / 2.0, -side / 2.0, side, side), image);
    }

private:
    ViewAnimation m_animation;
    double m_from = 0;
    double m_to = 0;
};

// The small "x" beside a key that removes it.
class RemoveButton final : public QAbstractButton {
public:
    explicit RemoveButton(const QString& keyText)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        const QString remove = localized(QStringLiteral("keys.remove"));
        // Adding the key text gives each remove button its own accessible name, so the buttons of
        // one row can be told apart.
        setAccessibleName(remove + QLatin1Char(' ') + keyText);
        setToolTip(remove);
        // The tap area is the symbol's box plus 6 px, with the symbol drawn centred in it.
        const int side = int(SymbolImage::boxSide(9)) + 6;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const qreal dpr = ViewEnvironment::pixelRatio(painter);
        QColor color = muted(ViewEnvironment::colorScheme(this));
        if (isDown())
            color = BrandPalette::withOpacity(color, 0.5);
        const QImage image = SymbolImage::render(QStringLiteral("xmark"), 9, SymbolWeight::bold, color, dpr);
        const qreal side = SymbolImage::boxSide(9);
        painter.drawImage(QPointF((width() - side) / 2.0, (height() - side) / 2.0), image);
    }
};

// "Add" inside a dashed outline; disabled while any capture runs.
class AddButton final : public QAbstractButton {
public:
    AddButton()
    {
        setText(localized(QStringLiteral("keys.add")));
        setFont(BrandFont::font(BrandFontFace::figtreeMedium, 12.5));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // The width is the label's advance plus 28 px of padding, at a fixed 30 px height; the
        // fixed size policy keeps the flow from stretching it.
        return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 28, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        // A disabled button, during any capture, is drawn faded instead of being hidden, so the
        // row keeps its shape.
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        KeyViewPainting::drawBox(painter, QRectF(rect()), 8, Qt::transparent, KeyViewPainting::quietBorder(scheme), 1.5,
                                 4, 3);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font());
        painter.setPen(BrandPalette::ink(scheme));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The list's capture prompt at the width its row leaves it.
class PromptSlot final : public QWidget {
public:
    explicit PromptSlot(CapturePrompt* prompt)
        : m_prompt(prompt)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(prompt);
    }

    void setAvailableWidth(int width)
    {
        // Returning on an unchanged width keeps repeated resizes from asking for a new layout each
        // time.
        if (width == m_available)
            return;
        m_available = width;
        updateGeometry();
    }

    // Width is the prompt's own, capped by the width the row leaves it; e.g. a prompt wanting 400
    // px in a 260 px box is laid out at 260 and takes the height it needs there. With no width
    // known yet (`m_available` 0) the prompt's own width is used.
    QSize sizeHint() const override
    {
        int width = m_prompt->sizeHint().width();
        if (m_available > 0)
            width = std::min(width, m_available);
        const int height = m_prompt->heightForWidth(width);
        // A non-positive height means no height-for-width answer, so the prompt's own height is
        // used instead.
        return QSize(width, height > 0 ? height : m_prompt->sizeHint().height());
    }

private:
    CapturePrompt* m_prompt;
    int m_available = 0;
};

// The items of a row, wrapping within the width beside the row's name.
class FlowBox final : public QWidget {
public:
    FlowBox()
    {
        m_flow = new FlowRow(8, this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Height-for-width lets the layout give the box more height when its items wrap to more
        // lines at a narrow width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    FlowRow* flow() const { return m_flow; }
    std::function<void(int)> onWidth;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The new width goes to `onWidth`, which `KeyRow` uses to cap its prompt slot.
        if (onWidth)
            onWidth(width());
    }

private:
    FlowRow* m_flow;
};

} // namespace

class AdvancedKeys::Header final : public QAbstractButton {
public:
    Header()
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        chevron = new Chevron;
        row->addWidget(chevron, 0, Qt::AlignVCenter);
        title = new TextLine(localized(QStringLiteral("keys.advanced")), BrandFont::font(BrandFontFace::figtreeMedium, 13),
                             [](ColorScheme scheme) { return BrandPalette::ink(scheme); });
        row->addWidget(title, 0, Qt::AlignVCenter);
        count = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12.5), muted);
        row->addWidget(count, 0, Qt::AlignVCenter);
        // The header's accessible name is its title alone; the count beside it is left out.
        setAccessibleName(title->text());
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The size comes from the chevron, title and count in the layout, so hiding or filling the
    // count changes the header's width.
    QSize sizeHint() const override { return layout()->sizeHint(); }

    Chevron* chevron;
    TextLine* title;
    TextLine* count;

protected:
    // The header paints nothing of its own; its child widgets draw it.
    void paintEvent(QPaintEvent*) override {}
};

class AdvancedKeys::KeyRow final : public QWidget {
public:
    struct Item {
        QString text;
        // What the item stands for: the same text may name two different values.
        QByteArray identity;
        std::function<void()> remove;
    };

    KeyRow(const QString& name, std::function<void()> add, std::function<void()> cancel)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        auto* nameColumn = new QWidget;
        // The name column has the same fixed width in every row, so the three rows' key areas
        // start at one x.
        nameColumn->setFixedWidth(nameColumnWidth);
        auto* nameLayout = new QVBoxLayout(nameColumn);
        nameLayout->setContentsMargins(0, 0, 0, 0);
        auto* nameText = new TextLine(name, BrandFont::font(BrandFontFace::figtreeMedium, 12.5),
                                      [](ColorScheme scheme) { return BrandPalette::ink(scheme); });
        nameText->setMaximumTextWidth(nameColumnWidth);
        nameLayout->addWidget(nameText, 0, Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(nameColumn, 0, Qt::AlignVCenter);
        m_box = new FlowBox;
        row->addWidget(m_box, 1);

        m_add = new AddButton;
        // Using the button as the connection's context drops the callback together with the
        // button.
        QObject::connect(m_add, &AddButton::clicked, m_add, std::move(add));
        m_prompt = new CapturePrompt;
        QObject::connect(m_prompt, &CapturePrompt::cancelRequested, m_prompt, std::move(cancel));
        auto* slot = new PromptSlot(m_prompt);
        m_slot = slot;
        m_box->onWidth = [slot](int width) { slot->setAvailableWidth(width); };
        m_box->flow()->addWidget(m_add);
        m_box->flow()->addWidget(m_slot);
        // The add button and the prompt slot are the flow's last two items from the start; the
        // slot stays hidden until `setState` asks for a prompt.
        m_slot->hide();
    }

    // Rebuilds the key items when they changed; a clicked button goes only after its click.
    void setItems(const QList<Item>& items)
    {
        QStringList texts;
        QList<QByteArray> identities;
        for (const Item& item : items) {
            texts.append(item.text);
            identities.append(item.identity);
        }
        // Texts and identities are compared as lists, so a change in order also counts as a change
        // and rebuilds the row.
        if (texts == m_texts && identities == m_identities)
            return;
        for (QWidget* old : std::as_const(m_itemWidgets)) {
            m_box->flow()->removeWidget(old);
            // Hidden at once so the old item disappears now, while its deletion waits for the
            // event loop.
            old->hide();
            old->deleteLater();
        }
        m_itemWidgets.clear();
        // `m_removes` is rebuilt in item order, so `removeButtons()` index i belongs to key text
        // i.
        m_removes.clear();
        m_texts = texts;
        m_identities = identities;
        // Items go before the add button and the prompt, which stay last.
        m_box->flow()->removeWidget(m_add);
        m_box->flow()->removeWidget(m_slot);
        for (const Item& item : items) {
            auto* widget = new QWidget;
            auto* layout = new QHBoxLayout(widget);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            // The chip takes `m_verb` as it is now; a later change of `m_verb` reaches only rows
            // that get rebuilt.
            layout->addWidget(new KeyChip(m_verb, item.text, false), 0, Qt::AlignVCenter);
            auto* remove = new RemoveButton(item.text);
            QObject::connect(remove, &RemoveButton::clicked, remove, item.remove);
            layout->addWidget(remove, 0, Qt::AlignVCenter);
            widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            m_box->flow()->addWidget(widget);
            m_itemWidgets.append(widget);
            m_removes.append(remove);
        }
        m_box->flow()->addWidget(m_add);
        m_box->flow()->addWidget(m_slot);
        // The item count changes the box's height for a given width, so its parent layout is told
        // to ask again.
        m_box->updateGeometry();
    }

    void setState(bool prompting, bool addEnabled)
    {
        // The prompt replaces the add button, and `addEnabled` applies only while the button is
        // showing.
        m_add->setVisible(!prompting);
        m_add->setEnabled(addEnabled);
        m_slot->setVisible(prompting);
    }

    QString m_verb;
    QStringList m_texts;
    QList<QByteArray> m_identities;
    QList<QWidget*> m_itemWidgets;
    QList<QAbstractButton*> m_removes;
    AddButton* m_add;
    CapturePrompt* m_prompt;
    QWidget* m_slot;
    FlowBox* m_box;
};

AdvancedKeys::AdvancedKeys(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_header = new Header;
    connect(m_header, &QAbstractButton::clicked, this, [this] { toggle(); });
    column->addWidget(m_header, 0, Qt::AlignLeft);

    m_list = new QWidget;
    auto* list = new QVBoxLayout(m_list);
    // The left margin indents the whole list, the body text and every row, under the header.
    list->setContentsMargins(indent, 0, 0, 0);
    list->setSpacing(10);
    list->addWidget(new WrappingText(localized(QStringLiteral("keys.advanced.body")),
                                     BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 2));
    // One cancel serves all three rows: it ends whichever capture the model runs.
    const auto cancel = [this] { m_model.cancelCapture(); };
    m_bilingual = new KeyRow(localized(QStringLiteral("mode.dictate.name")),
                             [this] { m_model.startCapture(DictationMode::bilingual, std::nullopt); }, cancel);
    m_english = new KeyRow(localized(QStringLiteral("mode.english.name")),
                           [this] { m_model.startCapture(DictationMode::english, std::nullopt); }, cancel);
    m_tidy = new KeyRow(localized(QStringLiteral("mode.polish.name")),
                        [this] {
                            // The prompt of this capture belongs to the list, not to the tidy card.
                            m_model.setTidyCaptureReplacesPrimary(false);
                            // The flag is set before the capture starts, so the capture state the
                            // model reports already says the list, not the card, holds the prompt.
                            m_model.startTidyCapture(std::nullopt);
                        },
                        cancel);
    // The verbs are set before the first `refresh` below, which builds the first chips from them.
    m_bilingual->m_verb = m_english->m_verb = localized(QStringLiteral("keys.hold"));
    m_tidy->m_verb = localized(QStringLiteral("keys.press"));
    for (KeyRow* row : { m_bilingual, m_english, m_tidy })
        list->addWidget(row);
    column->addWidget(m_list);
    m_list->hide();

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    // The first `refresh` fills the rows and the count before any model change arrives.
    refresh();
}

AdvancedKeys::~AdvancedKeys() = default;

void AdvancedKeys::setExpanded(bool expanded, bool animated)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_header->chevron->turnTo(expanded ? 90 : 0, animated);
    // Closing hides a running capture's prompt; the capture goes on.
    m_list->setVisible(expanded);
    // Refresh shows or hides the header count, which appears only while the list is closed.
    refresh();
    Q_EMIT expandedChanged(expanded);
}

void AdvancedKeys::toggle()
{
    setExpanded(!m_expanded, true);
}

QAbstractButton* AdvancedKeys::header() const
{
    return m_header;
}

QString AdvancedKeys::countText() const
{
    return m_header->count->isHidden() ? QString() : m_header->count->text();
}

double AdvancedKeys::chevronDegrees() const
{
    return m_header->chevron->degrees_();
}

bool AdvancedKeys::isTurning() const
{
    return m_header->chevron->isTurning();
}

AdvancedKeys::KeyRow* AdvancedKeys::row(Row which) const
{
    switch (which) {
    case Row::bilingual:
        return m_bilingual;
    case Row::english:
        return m_english;
    case Row::tidy:
        // Tidy falls through to the return after the switch, so every path returns a row.
        break;
    }
    return m_tidy;
}

QStringList AdvancedKeys::keyTexts(Row which) const
{
    return row(which)->m_texts;
}

QList<QAbstractButton*> AdvancedKeys::removeButtons(Row which) const
{
    return row(which)->m_removes;
}

QAbstractButton* AdvancedKeys::addButton(Row which) const
{
    return row(which)->m_add;
}

CapturePrompt* AdvancedKeys::capturePrompt(Row which) const
{
    return row(which)->m_prompt;
}

void AdvancedKeys::refresh()
{
    KeyboardLayout* layout = m_model.keyboardLayout();
    const bool capturing = m_model.capturing();
    for (const DictationMode mode : { DictationMode::bilingual, DictationMode::english }) {
        const QList<TriggerKind> triggers = m_model.triggersFor(mode);
        QList<KeyRow::Item> items;
        for (const TriggerKind& trigger : triggers)
            items.append({ displayName(trigger, layout), QJsonDocument(trigger.toJson()).toJson(QJsonDocument::Compact),
                           [this, trigger] { m_model.removeTrigger(trigger); } });
        KeyRow* keyRow = mode == DictationMode::english ? m_english : m_bilingual;
        keyRow->setItems(items);
        // A capture that adds to a mode with triggers is prompted here; the card prompts the rest.
        const bool prompting = m_model.capturingMode() == mode && !m_model.capturingReplacement() && !triggers.isEmpty();
        // Adding is disabled while any capture runs, for any mode or for tidy; e.g. an English
        // capture greys the tidy row's add button too.
        keyRow->setState(prompting, !capturing);
    }
    QList<KeyRow::Item> tidyItems;
    for (const TidyShortcut& shortcut : m_model.tidyKeys())
        tidyItems.append({ shortcutName(shortcut.keyCode, shortcut.modifiers, layout),
                           QJsonDocument(shortcut.toJson()).toJson(QJsonDocument::Compact),
                           [this, shortcut] { m_model.removeTidyKey(shortcut); } });
    m_tidy->setItems(tidyItems);
    // The tidy row prompts only for a tidy capture that adds a key; a capture that replaces the
    // primary tidy key is prompted on the tidy card.
    m_tidy->setState(m_model.capturingTidy() && !m_model.tidyCaptureReplacesPrimary(), !capturing);

    const qsizetype count = m_model.triggersFor(DictationMode::bilingual).size()
        + m_model.triggersFor(DictationMode::english).size() + m_model.tidyKeys().size();
    // E.g. two bilingual triggers, one English trigger and no tidy key show "· 3" while the list
    // is closed, and nothing while it is open or empty.
    const bool showsCount = !m_expanded && count >= 1;
    m_header->count->setText(showsCount ? QStringLiteral("\u00B7 %1").arg(count) : QString());
    m_header->count->setVisible(showsCount);
    // The count's text changes the header's width, so its layout is asked again.
    m_header->updateGeometry();
}
