/*
 * Puts the vocabulary view in a top-level window over a model the window owns, and brings that
 * window forward on request. The constructor builds the model first, then the view as a child that
 * fills the window edge to edge. The destructor deletes the view before the model goes. `present`
 * centres the window only once, then refreshes the title and shows, raises and activates it on
 * every call.
 */
#include "Pelmor_Voice/WordsWindow.h"

#include "Pelmor_Voice/Localization.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

WordsWindow::WordsWindow(APIClient& api, VocabularyView::Options options, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(std::make_unique<VocabularyModel>(api))
{
    options.embedded = false;
    m_view = new VocabularyView(*m_model, std::move(options), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setWindowTitle(localized(QStringLiteral("vocab.title")));
    setMinimumSize(VocabularyView::minimumWindowSize);
    resize(initialSize);
}

WordsWindow::~WordsWindow()
{
    // The view observes the model: it goes first.
    delete m_view;
}

void WordsWindow::present()
{
    // The flag is set even when there is no primary screen, so centring is tried only on the first
    // call and later calls leave the window where it was moved.
    if (!m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    // The title is looked up again on each call rather than only in the constructor.
    setWindowTitle(localized(QStringLiteral("vocab.title")));
    show();
    raise();
    activateWindow();
}
