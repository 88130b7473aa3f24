/*
 * Edits one language's card text inside a Card: a header with Save and Delete links, an inline
 * delete confirmation, and a plain-text editor with a placeholder laid over it. The model holds
 * the text: typing goes to setCard, and the model's card signals drive refresh, which copies the
 * draft into the editor and lets controlsFor decide which controls show. m_applying marks the
 * editor writes that refresh makes, so they are not sent back to the model. A confirmed delete
 * runs as a task on the model's scheduler, holding the model only weakly.
 */
#include "Pelmor_Voice/CardEditor.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/TaskHandle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QVBoxLayout>

#include <functional>

namespace {

using ColorProvider = std::function<QColor(ColorScheme)>;

// The confirmation row's fill: paper, or the night at 60 % in dark mode.
QColor confirmationFill(ColorScheme scheme)
{
    return OnboardingColors::insetFill(scheme);
}

// Behind the text area the night is opaque in dark mode.
QColor textAreaFill(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
}

QColor placeholderColor(ColorScheme scheme)
{
    return BrandPalette::withOpacity(OnboardingColors::secondary(scheme), 0.75);
}

QColor saveColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandPaper(), BrandPalette::brandGreen());
}

// A rounded rectangle of one fill behind its children.
class InsetBox final : public QWidget {
public:
    explicit InsetBox(ColorProvider fill, QWidget* parent = nullptr) : QWidget(parent), m_fill(std::move(fill))
    {
        ViewEnvironment::observe(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, m_fill(ViewEnvironment::colorScheme(this)));
    }

private:
    ColorProvider m_fill;
};

// The text area's box: the editor inset on every side, the placeholder laid over it.
class TextAreaBox final : public QWidget {
public:
    TextAreaBox(QPlainTextEdit* editor, QWidget* placeholder, QWidget* parent = nullptr)
        : QWidget(parent), m_editor(editor), m_placeholder(placeholder)
    {
        // Reparented into the box: no layout manages the editor or placeholder, resizeEvent places
        // both by hand.
        editor->setParent(this);
        placeholder->setParent(this);
        // Raised above the editor so the placeholder is drawn on top of it.
        placeholder->raise();
        // Box height is the text area plus the inset on both sides, so after resizeEvent the
        // editor is exactly textAreaHeight tall.
        setFixedHeight(CardEditor::textAreaHeight + 2 * CardEditor::textAreaInset);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewEnvironment::observe(this);
    }

    // The width is only a hint; the expanding policy lets the box take the whole row.
    QSize sizeHint() const override { return QSize(200, CardEditor::textAreaHeight + 2 * CardEditor::textAreaInset); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int inset = CardEditor::textAreaInset;
        m_editor->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
        const int text = CardEditor::placeholderInset;
        // Clamped at zero so a box narrower than two insets never passes a negative width to
        // heightForWidth.
        const int width = std::max(0, this->width() - 2 * text);
        // The placeholder's height follows its wrapped text at this width, since no layout sizes
        // it.
        m_placeholder->setGeometry(text, text, width, m_placeholder->heightForWidth(width));
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, textAreaFill(ViewEnvironment::colorScheme(this)));
    }

private:
    QPlainTextEdit* m_editor;
    QWidget* m_placeholder;
};

void applyEditorColors(QPlainTextEdit* editor)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(editor);
    QPalette palette = editor->palette();
    // A transparent base, with both auto-fills off, lets the box's rounded fill show through the
    // editor.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, OnboardingColors::ink(scheme));
    palette.setColor(QPalette::Highlight, BrandPalette::withOpacity(BrandPalette::brandGreen(), 0.35));
    palette.setColor(QPalette::HighlightedText, OnboardingColors::ink(scheme));
    editor->setPalette(palette);
}

// Tells a missing key apart from an empty value; controlsFor treats an absent draft or saved card
// differently from an empty one.
std::optional<QString> entry(const QMap<QString, QString>& map, const QString& key)
{
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional<QString>(*found);
}

} // namespace

CardEditor::Controls CardEditor::controlsFor(const std::optional<QString>& draft, const std::optional<QString>& saved,
                                             bool confirmingDelete)
{
    // Trimming only decides what is offered; the draft itself is never trimmed.
    const bool draftVisible = draft && !draft->trimmed().isEmpty();
    const bool hasCard = draftVisible || (saved && !saved->trimmed().isEmpty());
    // Example: draft "Hi " and saved "Hi" differ exactly, the draft has visible text, so Save and
    // Delete both show and the placeholder hides.
    Controls controls;
    // Neither a draft nor a saved card: nothing to save.
    if (!draft && !saved)
        controls.save = false;
    else if (draft && saved && *draft == *saved)
        controls.save = false;
    else
        controls.save = draftVisible;
    // Delete shows while the draft or the saved card has non-blank text, and hides while the
    // confirmation is asking.
    controls.deleteLink = hasCard && !confirmingDelete;
    // The placeholder shows only for an absent or empty draft; a draft of spaces hides it although
    // it offers no Save.
    controls.placeholder = !draft || draft->isEmpty();
    return controls;
}

CardEditor::CardEditor(OnboardingModel& model, QString lang, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_lang(std::move(lang))
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    header->addWidget(new TextLine(title, BrandFont::font(BrandFontFace::gabaritoBold, 15), OnboardingColors::ink), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    m_save = new LinkButton(localized(QStringLiteral("ob.voice.save")), BrandFont::font(BrandFontFace::figtreeMedium, 12),
                            saveColor);
    // The accessible names pair the action with the card's title, so screen readers can tell which
    // card each link acts on.
    m_save->setAccessibleName(localized(QStringLiteral("ob.voice.save")) + QLatin1Char(' ') + title);
    header->addWidget(m_save, 0, Qt::AlignVCenter);
    m_delete = new LinkButton(localized(QStringLiteral("voice.delete")), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                              OnboardingColors::secondary);
    m_delete->setAccessibleName(localized(QStringLiteral("voice.delete")) + QLatin1Char(' ') + title);
    header->addWidget(m_delete, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The editors stand side by side in a narrow page: the question takes the row's whole
    // width and the buttons sit under it, so no word is broken.
    m_confirmation = new InsetBox(confirmationFill);
    auto* confirmColumn = new QVBoxLayout(m_confirmation);
    confirmColumn->setContentsMargins(10, 10, 10, 10);
    confirmColumn->setSpacing(8);
    confirmColumn->addWidget(new WrappingText(localized(QStringLiteral("voice.delete.confirm")),
                                              BrandFont::font(BrandFontFace::figtreeRegular, 11.5), OnboardingColors::ink, 1));
    auto* confirmRow = new QHBoxLayout;
    confirmRow->setContentsMargins(0, 0, 0, 0);
    confirmRow->setSpacing(8);
    confirmRow->addStretch(1);
    m_confirm = new GhostButton(localized(QStringLiteral("voice.delete.confirmButton")));
    confirmRow->addWidget(m_confirm, 0, Qt::AlignVCenter);
    m_cancel = new LinkButton(localized(QStringLiteral("keys.cancel")), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                              OnboardingColors::ink);
    confirmRow->addWidget(m_cancel, 0, Qt::AlignVCenter);
    confirmColumn->addLayout(confirmRow);
    // Hidden until Delete is clicked; from then on refresh keeps it in step with
    // m_confirmingDelete.
    m_confirmation->hide();
    column->addWidget(m_confirmation);

    m_editor = new QPlainTextEdit;
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 12.5));
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    // Tab moves focus on instead of inserting a tab character.
    m_editor->setTabChangesFocus(true);
    m_editor->setAccessibleName(title);
    applyEditorColors(m_editor);
    // The palette is set once by value, so it is applied again on every environment change to
    // follow the scheme.
    ViewEnvironment::observe(m_editor, [editor = m_editor] { applyEditorColors(editor); });
    // Drawn over the editor; clicks go through to it.
    auto* placeholder = new WrappingText(localized(QStringLiteral("voice.emptyCard")),
                                         BrandFont::font(BrandFontFace::figtreeRegular, 12), placeholderColor, 1);
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder = placeholder;
    column->addWidget(new TextAreaBox(m_editor, m_placeholder));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));

    // Save only asks the model to keep its draft for this language; the editor text is already
    // there through textChanged.
    connect(m_save, &LinkButton::clicked, this, [this] { m_model.saveCard(m_lang); });
    connect(m_delete, &LinkButton::clicked, this, [this] { setConfirmingDelete(true); });
    connect(m_cancel, &LinkButton::clicked, this, [this] { setConfirmingDelete(false); });
    connect(m_confirm, &GhostButton::clicked, this, [this] { confirmDelete(); });
    // textChanged also fires for setPlainText; m_applying keeps refresh's own writes from echoing
    // back into setCard.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_applying)
            m_model.setCard(m_lang, editorText());
    });
    // A change to either the draft or the saved text can change the editor text and which links
    // show.
    connect(&m_model, &OnboardingModel::cardsChanged, this, [this] { refresh(); });
    connect(&m_model, &OnboardingModel::savedCardsChanged, this, [this] { refresh(); });
    // Fills the editor and sets the controls before the first show.
    refresh();
}

QString CardEditor::editorText() const
{
    // The raw text keeps non-breaking spaces that the plain-text form would turn into spaces.
    QString text = m_editor->document()->toRawText();
    // Turns the document's paragraph and line separators back into newlines, so text sent to the
    // model and compared in refresh uses plain line breaks.
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

void CardEditor::refresh()
{
    const std::optional<QString> draft = entry(m_model.cards(), m_lang);
    const std::optional<QString> saved = entry(m_model.savedCards(), m_lang);
    const QString shown = draft.value_or(QString());
    // Only differing text is written, since setPlainText resets the cursor; a refresh caused by
    // the user's own typing finds the texts equal and leaves the editor alone.
    if (editorText() != shown) {
        m_applying = true;
        m_editor->setPlainText(shown);
        m_applying = false;
    }
    // The decision is kept in m_shown as well as applied to the widgets below.
    m_shown = controlsFor(draft, saved, m_confirmingDelete);
    m_save->setVisible(m_shown.save);
    m_delete->setVisible(m_shown.deleteLink);
    m_placeholder->setVisible(m_shown.placeholder);
    m_confirmation->setVisible(m_confirmingDelete);
}

void CardEditor::setConfirmingDelete(bool confirming)
{
    m_confirmingDelete = confirming;
    refresh();
}

void CardEditor::confirmDelete()
{
    // Closes the confirmation before the delete starts.
    setConfirmingDelete(false);
    // A guarded pointer lets the task see whether the model was destroyed before it ran.
    QPointer<OnboardingModel> model(&m_model);
    // The generation is read at confirmation time and passed to deleteCard unchanged.
    const quint64 generation = m_model.generation();
    // The task captures only these copies and the guarded model, nothing of this editor, so it may
    // outlive the editor.
    const QString lang = m_lang;
    auto run = [model, lang, generation](CancellationToken) -> QCoro::Task<void> {
        // A model gone before the task starts ends it without a call.
        if (!model)
            co_return;
        QCoro::Task<void> deleting = model->deleteCard(lang, generation);
        co_await std::move(deleting);
    };
    // The handle returned by spawn is not kept, so this editor neither waits for the delete nor
    // cancels it.
    TaskHandle<void>::spawn(m_model.monitor().scheduler(), std::move(run));
}
