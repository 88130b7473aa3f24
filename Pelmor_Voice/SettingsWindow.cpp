/*
 * Builds the settings window around a `SettingsView` and gives it a words pane backed by a
 * vocabulary model that the window owns. The view calls the pane's make function whenever the pane
 * is shown. That function reads the account state (guest, signed out, local dictation) from the
 * auth service's user and the stored engine settings. It reads the state again whenever the user
 * changes while the pane exists. The pane's account link moves the shared navigation to the
 * account pane. Destruction deletes the view before the model it observes. `present` centres the
 * window once on the primary screen, then shows, raises and activates it.
 */
#include "Pelmor_Voice/SettingsWindow.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/VocabularyModel.h"
#include "Pelmor_Voice/VocabularyView.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The three flags that choose the words pane's face. The defaults describe a signed-out, local
// user.
struct AccountState {
    bool guest = false;
    bool signedOut = true;
    bool localMode = true;
};

// With no user, the result is signed out and local mode, whatever the stored setting says. A guest
// needs a user whose guest flag is set, and an unset flag reads as not a guest. For example, no
// user gives {false, true, true}, and a signed-in non-guest with local dictation off gives {false,
// false, false}.
AccountState accountState(OnboardingModel& model)
{
    const std::optional<UserProfile>& user = model.auth().user();
    AccountState state;
    state.guest = user && user->guest.value_or(false);
    state.signedOut = !user.has_value();
    state.localMode = state.signedOut || StoredEngineSettings::localDictationEnabled(model.defaults());
    return state;
}

} // namespace

SettingsWindow::SettingsWindow(SettingsView::Inputs inputs, APIClient& api, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_words(std::make_unique<VocabularyModel>(api))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(appDisplayName());
    setWindowIcon(appIconImage());
    // These are taken before `inputs` is moved into the view, so the lambdas below capture plain
    // pointers rather than reading the moved-from struct.
    OnboardingModel* model = &inputs.model;
    SettingsNavigation* navigation = &inputs.navigation;
    m_view = new SettingsView(std::move(inputs));
    VocabularyModel* words = m_words.get();
    // The make function runs each time the words pane is shown, so every new `VocabularyView`
    // starts from the current account state. The trailing `true` marks the pane as scrolling by
    // itself, so the view gives it no scroll area.
    m_view->setPaneSource(SettingsView::Pane::words,
                          { [model, navigation, words] {
                               const AccountState state = accountState(*model);
                               auto* view = new VocabularyView(
                                   *words, VocabularyView::Options { .embedded = true,
                                                                     .isGuest = state.guest,
                                                                     .isSignedOut = state.signedOut,
                                                                     .isLocalMode = state.localMode,
                                                                     .onOpenAccount = [navigation] {
                                                                         navigation->setPane(SettingsView::Pane::account);
                                                                     } });
                               // A sign-in or sign-out while the pane shows picks its face again.
                               QObject::connect(&model->auth(), &AuthService::userChanged, view, [view, model] {
                                   const AccountState now = accountState(*model);
                                   view->setAccountState(now.guest, now.signedOut, now.localMode);
                               });
                               return view;
                           },
                            true });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setMinimumSize(minimumSize);
    resize(initialSize);
}

SettingsWindow::~SettingsWindow()
{
    // The words pane observes the vocabulary model: the view goes first.
    delete m_view;
}

void SettingsWindow::present()
{
    // Only the first present centres the window. Later calls leave it wherever it was moved.
    if (!m_placed) {
        m_placed = true;
        // With no primary screen, the window keeps the position Qt gives it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    setWindowTitle(appDisplayName());
    // `showNormal` also brings back a minimized or maximized window before it is raised and
    // focused.
    showNormal();
    raise();
    activateWindow();
}
