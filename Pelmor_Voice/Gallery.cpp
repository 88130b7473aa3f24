// The gallery's tables, file names and the two renderers.
#include "Pelmor_Voice/Gallery.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/HUDSnapshot.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingPanelView.h"
#include "Pelmor_Voice/MenuHeader.h"
#include "Pelmor_Voice/MenuHeaderModel.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/SettingsPaneSources.h"
#include "Pelmor_Voice/SettingsWindow.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/VocabularyModel.h"
#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/Scheduler.h"
#include "Platform/SystemClock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Created once on first use and shared by every error report in this file.
const Logger& logger()
{
    static const Logger log(QStringLiteral("gallery"));
    return log;
}

// Seconds each kind of image waits after layout so the views' scheduled work can run before
// capture; the menu header waits none.
constexpr double onboardingSettleSeconds = 0.15;
constexpr double settingsSettleSeconds = 0.15;
constexpr double emptyWordsSettleSeconds = 0.1;
constexpr double meetingSettleSeconds = 0.1;
// Pixel margins: on all four sides around the meeting panel, and only top and bottom around the
// menu header.
constexpr int meetingPadding = 8;
constexpr int menuHeaderPadding = 6;

QColor meetingBackdrop(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor::fromRgbF(0.13f, 0.13f, 0.15f) : QColor::fromRgbF(0.93f, 0.93f, 0.94f);
}

// The menu's own window background behind the header card.
QColor menuBackdrop(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(0x32, 0x32, 0x32) : QColor(0xEC, 0xEC, 0xEC);
}

// Lets queued work (language changes, account changes the models relay, deferred deletes)
// run, then the views' own scheduled work for `seconds`.
void settle(double seconds)
{
    // Posted events are delivered first, then one processEvents pass handles what they queued;
    // with seconds at 0 or below nothing waits.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (seconds <= 0)
        return;
    // A local event loop quit by a single-shot timer keeps events flowing during the wait; 0.15 s,
    // for example, gives a 150 ms timer.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Deletes what the last image's views left for later, so nothing of it outlives the image.
void dropLeftovers()
{
    // Pending deleteLater deletions are delivered directly, then settle(0) runs whatever those
    // deletions posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(0);
}

void switchLanguage(const QString& code)
{
    // settle(0) lets the views' handling of the language change run before the next image is
    // built.
    setUILanguage(code);
    settle(0);
}

// Encodes `image` and replaces the file; a failure passes quietly to the next image.
void writePNG(const QImage& image, const QString& path)
{
    // Encoding into memory first means a failed encode never touches the file. QSaveFile replaces
    // the old file only on commit, so a failed write leaves the previous image in place.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) {
        logger().error("gallery_image_not_encoded", { { "file", QFileInfo(path).fileName() } });
        return;
    }
    QSaveFile file(path);
    // A short write or failed commit is only logged, and the caller still counts the image.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        logger().error("gallery_image_not_written", { { "file", QFileInfo(path).fileName() } });
}

// One picture of `root`, never shown on screen: at `fixedSize`, or at its fitting size.
// Answers whether the image counts (a picture could be made, whatever the write did).
bool snapshot(QWidget& root, std::optional<QSize> fixedSize, ColorScheme scheme, double settleSeconds,
              const QString& path)
{
    // WA_DontShowOnScreen lets show() run layout and show handling without a window appearing.
    root.setAttribute(Qt::WA_DontShowOnScreen);
    ViewEnvironment::forceColorScheme(&root, scheme);
    if (fixedSize)
        root.resize(*fixedSize);
    // Shown, so the views lay out and start what they start when they appear.
    root.show();
    settle(0);
    // Without a fixed size, the widget is sized to its hint only after the first settle, once
    // layout has run. The timed wait then follows at that size.
    if (!fixedSize)
        root.resize(root.sizeHint());
    settle(settleSeconds);

    // The image has the widget's size and device pixel ratio 1, so its pixel size equals the
    // widget's logical size, for example 800×600 for an 800×600 widget.
    QImage image(root.size(), QImage::Format_ARGB32_Premultiplied);
    // An empty widget size yields no image and counts as zero; the widget is still hidden so it
    // does not linger shown.
    if (image.isNull() || root.size().isEmpty()) {
        root.hide();
        return false;
    }
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    // DrawWindowBackground paints the palette's Window fill, which backdrop sets, and DrawChildren
    // includes every child widget.
    root.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    root.hide();
    // The image counts as made even if writePNG fails.
    writePNG(image, path);
    return true;
}

// A widget of one colour holding `content` with `margins` around it.
std::unique_ptr<QWidget> backdrop(QWidget* content, const QColor& color, const QMargins& margins)
{
    // The layout reparents content to the holder, so the returned holder owns it. Callers pass a
    // freshly made widget and keep only the holder.
    auto holder = std::make_unique<QWidget>();
    QPalette palette = holder->palette();
    palette.setColor(QPalette::Window, color);
    holder->setPalette(palette);
    holder->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(holder.get());
    layout->setContentsMargins(margins);
    // SetFixedSize pins the holder to its content's size hint plus margins. snapshot uses that
    // size when it is given no fixed size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
    return holder;
}

// A preview model over the run's services that shows no conflict of the held keys.
std::unique_ptr<OnboardingModel> makeModel(const Gallery::Services& services)
{
    auto model = std::make_unique<OnboardingModel>(services.auth, services.api, services.monitor, services.engine,
                                                   services.defaults, nullptr);
    model->setPreview(true);
    // FnKeyUsage::nothing reports that the desktop claims no held key, so no keys shot shows a
    // conflict.
    model->setFnUsage(FnKeyUsage::nothing);
    return model;
}

// The panes from outside the settings view, over the run's own objects: nothing copies,
// opens a browser or sends statistics.
SettingsPaneSources paneSources(const Gallery::Services& services, OnboardingModel& model, MeetingCoordinator* meetings)
{
    // The lambdas capture raw pointers to the services and the model, so each source is valid only
    // while those outlive the settings view built from it.
    Scheduler* scheduler = &services.scheduler;
    Defaults* defaults = &services.defaults;
    OnboardingModel* shared = &model;
    SettingsPaneSources sources;
    sources.handsFree = [scheduler, defaults] {
        HandsFreePane::Services made { .scheduler = *scheduler };
        made.defaults = defaults;
        return made;
    };
    sources.general = [shared, defaults] {
        GeneralPaneDependencies dependencies;
        dependencies.model = shared;
        dependencies.autoInstallUpdates = StoredEngineSettings::automaticUpdates(*defaults);
        dependencies.stats = AnonymousStatsCard::Services::standard(defaults);
        // The standard stats card services are kept, but its stats object is cleared and link
        // opening answers false without opening anything.
        dependencies.stats.stats = nullptr;
        dependencies.stats.openURL = [](const QUrl&) { return false; };
        return dependencies;
    };
    // Without a coordinator, the meetings source stays unset.
    if (meetings) {
        sources.meetings = [meetings, scheduler] {
            MeetingSettingsDependencies dependencies;
            dependencies.coordinator = meetings;
            dependencies.scheduler = scheduler;
            return dependencies;
        };
    }
    return sources;
}

// The settings window's content for one image, with its words pane over `words`.
struct SettingsImage {
    // Members are destroyed in reverse order: the window first, then the navigation it was given,
    // then the meeting coordinator its pane sources point at.
    std::unique_ptr<Gallery::Meetings> meetings;
    SettingsNavigation navigation;
    std::unique_ptr<SettingsWindow> window;
};

std::unique_ptr<SettingsImage> settingsImage(const Gallery::Services& services, OnboardingModel& model,
                                             SettingsNavigation::Pane pane, std::optional<VocabList> words)
{
    auto image = std::make_unique<SettingsImage>();
    // Each image gets a fresh coordinator, owned by the returned struct alongside the window that
    // uses it.
    image->meetings = Gallery::makeMeetingCoordinator(services.defaults, services.scheduler);
    image->navigation.setPane(pane);
    image->window = std::make_unique<SettingsWindow>(
        SettingsView::Inputs { model, image->navigation, UILanguageObserver::shared(), [] {} }, services.api);
    image->window->words().setPreview(true);
    // settingsPanes passes {} here, an empty optional, while the empty-words image passes an
    // engaged but empty VocabList.
    image->window->words().setList(std::move(words));
    // Pane sources are installed after the words are set, over the same model and navigation the
    // window was built with.
    paneSources(services, model, image->meetings->coordinator.get())
        .installIn(image->window->view(), model, image->navigation);
    return image;
}

QString folderFile(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

} // namespace

// ---- tables

const QStringList& Gallery::languages()
{
    // Korean first, then English; render, renderTesterGuide's language and expectedImageCount all
    // rely on this list.
    static const QStringList codes { QStringLiteral("ko"), QStringLiteral("en") };
    return codes;
}

const QList<Gallery::Appearance>& Gallery::appearances()
{
    static const QList<Appearance> list { { QStringLiteral("light"), ColorScheme::light },
                                          { QStringLiteral("dark"), ColorScheme::dark } };
    return list;
}

const QStringList& Gallery::testerGuideShotNames()
{
    // Onboarding shots whose names are not listed here are skipped by renderTesterGuide, which
    // keeps onboardingShots' order.
    static const QStringList names { QStringLiteral("01-signin"), QStringLiteral("01-consent"),
                                     QStringLiteral("02-permissions-none"), QStringLiteral("04-keys-new-user"),
                                     QStringLiteral("07-try-done") };
    return names;
}

const QList<Gallery::SettingsSize>& Gallery::settingsSizes()
{
    static const QList<SettingsSize> sizes { { QStringLiteral("default"), SettingsWindow::initialSize },
                                             { QStringLiteral("minimum"), SettingsWindow::minimumSize } };
    return sizes;
}

QList<Gallery::MeetingShot> Gallery::meetingShots(const Clock& clock)
{
    // The path is captured when the list is built. The countdown reads the clock only when its
    // shot is applied, so the clock must outlive the list.
    const QString transcript = sampleTranscriptPath();
    const Clock* time = &clock;
    // The recording state appears twice: collapsed as the pill, and expanded as the full card.
    return {
        { QStringLiteral("meeting-invitation"), false, [](MeetingCoordinator& c) { applyMeetingInvitation(c); } },
        { QStringLiteral("meeting-recording-pill"), true, [](MeetingCoordinator& c) { applyMeetingRecording(c); } },
        { QStringLiteral("meeting-recording-card"), false, [](MeetingCoordinator& c) { applyMeetingRecording(c); } },
        { QStringLiteral("meeting-ended-countdown"), false,
          [time](MeetingCoordinator& c) { applyMeetingEndingCountdown(c, time->now()); } },
        { QStringLiteral("meeting-result-progress"), false,
          [transcript](MeetingCoordinator& c) { applyMeetingResultProgress(c, transcript, 0.42, 490, 145); } },
        { QStringLiteral("meeting-result-almost-done"), false,
          [transcript](MeetingCoordinator& c) { applyMeetingResultProgress(c, transcript, 0.96, 1120, 5); } },
        { QStringLiteral("meeting-result-finished"), false,
          [transcript](MeetingCoordinator& c) { applyMeetingResultFinished(c, transcript); } },
        { QStringLiteral("meeting-result-error"), false, [](MeetingCoordinator& c) { applyMeetingResultError(c); } },
    };
}

const QList<Gallery::HUDShot>& Gallery::hudShots()
{
    // These locals matter only on the first call, when the static list is built.
    const QString bilingual = QStringLiteral("bilingual");
    const QString translate = QStringLiteral("translate");
    static const QList<HUDShot> shots {
        { QStringLiteral("preparing"), HUDState::preparing(bilingual, false), std::nullopt },
        { QStringLiteral("connecting"), HUDState::preparing(bilingual, true), std::nullopt },
        { QStringLiteral("listening-original"), HUDState::listening(bilingual, true), std::nullopt },
        { QStringLiteral("listening-en"), HUDState::listening(translate, true), std::nullopt },
        { QStringLiteral("processing"), HUDState::processing(translate), std::nullopt },
        { QStringLiteral("done"), HUDState::done(), std::nullopt },
        { QStringLiteral("pending"), HUDState::pending(), std::nullopt },
        { QStringLiteral("error-mic"), HUDState::error({}, HUDAction::microphoneSettings),
          QStringLiteral("error.micPermission") },
        { QStringLiteral("error-short"), HUDState::error({}, HUDAction::close), QStringLiteral("error.tooShort") },
        { QStringLiteral("error-quota"), HUDState::error({}, HUDAction::close), QStringLiteral("error.quota") },
        { QStringLiteral("tidying"), HUDState::tidying(), std::nullopt },
        { QStringLiteral("tidied"), HUDState::tidied(), std::nullopt },
        { QStringLiteral("tidy-unchanged"), HUDState::tidyUnchanged(), std::nullopt },
        { QStringLiteral("tidy-restored"), HUDState::tidyRestored(), std::nullopt },
        { QStringLiteral("tidy-error-empty"), HUDState::error({}, HUDAction::close), QStringLiteral("tidy.error.empty") },
    };
    return shots;
}

const QList<float>& Gallery::hudLevels()
{
    // Fourteen fixed levels, passed unchanged to every HUD render, so every shot draws the same
    // levels.
    static const QList<float> levels { 0.04f, 0.09f, 0.20f, 0.31f, 0.18f, 0.26f, 0.12f,
                                       0.22f, 0.30f, 0.15f, 0.08f, 0.19f, 0.10f, 0.05f };
    return levels;
}

HUDState Gallery::hudState(const HUDShot& shot)
{
    if (!shot.errorKey)
        return shot.state;
    // The action comes from the stored error state; if the state holds no error, HUDAction::close
    // is used.
    const auto* error = std::get_if<HUDState::Error>(&shot.state.value);
    return HUDState::error(localized(*shot.errorKey), error ? error->action : HUDAction::close);
}

// ---- file names

QString Gallery::onboardingFileName(const QString& shot, const QString& language, const QString& appearance)
{
    // For example, shot "01-signin", language "ko" and appearance "light" give
    // "01-signin-ko-light.png".
    return QStringLiteral("%1-%2-%3.png").arg(shot, language, appearance);
}

QString Gallery::settingsFileName(SettingsNavigation::Pane pane, const QString& sizeLabel, const QString& language,
                                  const QString& appearance)
{
    return QStringLiteral("settings-%1-%2-%3-%4.png")
        .arg(SettingsNavigation::rawValue(pane), sizeLabel, language, appearance);
}

QString Gallery::emptyWordsFileName(const QString& language, const QString& appearance)
{
    return QStringLiteral("settings-words-empty-%1-%2.png").arg(language, appearance);
}

QString Gallery::meetingFileName(const QString& shot, const QString& language, const QString& appearance)
{
    // Meeting images share the onboarding pattern, for example "meeting-invitation-en-dark.png".
    return onboardingFileName(shot, language, appearance);
}

QString Gallery::hudFileName(const QString& shot, const QString& language, const QString& appearance)
{
    // For example, "hud-done-ko-dark.png".
    return QStringLiteral("hud-%1-%2-%3.png").arg(shot, language, appearance);
}

QString Gallery::menuHeaderFileName(const QString& language, const QString& appearance)
{
    return QStringLiteral("menu-header-%1-%2.png").arg(language, appearance);
}

int Gallery::expectedImageCount(int settingsPanes)
{
    // Per language and appearance, the count covers each onboarding shot, each pane at each size,
    // one empty-words image and each meeting shot. Per language it adds each HUD shot plus the
    // header, per appearance. With k onboarding shots and p panes, that is 2 × (2 × (k + 2p + 1 +
    // 8) + 16 × 2). Every image is assumed to succeed, so render's count can come out lower.
    const int perAppearance = int(onboardingShots().size()) + settingsPanes * int(settingsSizes().size()) + 1
        + int(meetingShots(SystemClock::shared()).size());
    const int perLanguage = int(hudShots().size() + 1) * int(appearances().size());
    return int(languages().size()) * (int(appearances().size()) * perAppearance + perLanguage);
}

QList<SettingsNavigation::Pane> Gallery::settingsPanes(const Services& services)
{
    // A probe window over a throwaway model reports which panes it has, and both are freed on
    // return.
    std::unique_ptr<OnboardingModel> model = makeModel(services);
    std::unique_ptr<SettingsImage> probe = settingsImage(services, *model, SettingsNavigation::Pane::account, {});
    QList<SettingsNavigation::Pane> panes;
    for (SettingsNavigation::Pane pane : SettingsNavigation::allPanes()) {
        if (probe->window->view().hasPane(pane))
            panes.append(pane);
    }
    return panes;
}

// ---- the renderers

void Gallery::renderTesterGuide(const QString& folder, const Services& services, FILE* out)
{
    QDir().mkpath(folder);
    // The tester guide is always Korean and always light.
    switchLanguage(QStringLiteral("ko"));
    const QStringList& wanted = testerGuideShotNames();
    for (const Shot& shot : onboardingShots()) {
        if (!wanted.contains(shot.name))
            continue;
        std::unique_ptr<OnboardingModel> model = makeModel(services);
        shot.configure(*model);
        model->setTriggers(TriggerKind::defaultTriggers());
        // The session and consent calls act on the shared auth service, not the fresh model. They
        // run after configure and before the view is built, so the view starts with them in place.
        if (shot.name != QStringLiteral("01-signin"))
            services.auth.setPreviewSession(testerGuideProfile());
        if (shot.name == QStringLiteral("01-consent"))
            services.auth.setPreviewConsentRequired();
        if (shot.name == QStringLiteral("07-try-done"))
            model->setTryText(testerGuideTryText());
        auto view = std::make_unique<OnboardingView>(*model, UILanguageObserver::shared());
        snapshot(*view, QSize(OnboardingView::viewWidth, OnboardingView::viewHeight), ColorScheme::light,
                 onboardingSettleSeconds, folderFile(folder, shot.name + QStringLiteral(".png")));
        // The view goes before the model it references, then leftovers are dropped so nothing
        // reaches the next shot.
        view.reset();
        model.reset();
        dropLeftovers();
    }
    std::fprintf(out, "TESTER_GUIDE_OK 5\n");
    std::fflush(out);
}

int Gallery::render(const QString& folder, const Services& services, FILE* out)
{
    QDir().mkpath(folder);
    // Counts images that snapshot or HUDSnapshot produced, including ones whose file write failed.
    int count = 0;
    const QSize onboardingSize(OnboardingView::viewWidth, OnboardingView::viewHeight);

    for (const QString& language : languages()) {
        switchLanguage(language);
        for (const Appearance& appearance : appearances()) {
            for (const Shot& shot : onboardingShots()) {
                std::unique_ptr<OnboardingModel> model = makeModel(services);
                shot.configure(*model);
                auto view = std::make_unique<OnboardingView>(*model, UILanguageObserver::shared());
                // snapshot's bool adds 1 or 0.
                count += snapshot(*view, onboardingSize, appearance.scheme, onboardingSettleSeconds,
                                  folderFile(folder, onboardingFileName(shot.name, language, appearance.name)));
                view.reset();
                model.reset();
                dropLeftovers();
            }
        }
    }

    // Panes are probed once and reused for every language, appearance and size.
    const QList<SettingsNavigation::Pane> panes = settingsPanes(services);
    for (const QString& language : languages()) {
        switchLanguage(language);
        for (const Appearance& appearance : appearances()) {
            for (const SettingsSize& size : settingsSizes()) {
                for (SettingsNavigation::Pane pane : panes) {
                    std::unique_ptr<OnboardingModel> model = makeModel(services);
                    // Every pane image gets a signed-in preview session, sample connections, voice
                    // cards and the default triggers, all set before the window is built.
                    services.auth.setPreviewSession(previewProfile());
                    model->setConnections(sampleConnections());
                    model->setCards(sampleVoiceCards());
                    model->setSavedCards(sampleVoiceCards());
                    model->setTriggers(TriggerKind::defaultTriggers());
                    std::unique_ptr<SettingsImage> image = settingsImage(services, *model, pane, sampleVocabulary());
                    count += snapshot(*image->window, size.size, appearance.scheme, settingsSettleSeconds,
                                      folderFile(folder, settingsFileName(pane, size.label, language, appearance.name)));
                    image.reset();
                    model.reset();
                    dropLeftovers();
                }
            }

            {
                // The empty-words image is made once per language and appearance, always at the
                // initial window size, with no sample connections or cards.
                std::unique_ptr<OnboardingModel> model = makeModel(services);
                services.auth.setPreviewSession(previewProfile());
                std::unique_ptr<SettingsImage> image
                    = settingsImage(services, *model, SettingsNavigation::Pane::words, VocabList {});
                count += snapshot(*image->window, SettingsWindow::initialSize, appearance.scheme, emptyWordsSettleSeconds,
                                  folderFile(folder, emptyWordsFileName(language, appearance.name)));
                image.reset();
                model.reset();
                dropLeftovers();
            }

            // The meeting list is rebuilt for each appearance from the scheduler's clock, so each
            // countdown's deadline comes from that moment.
            for (const MeetingShot& shot : meetingShots(services.scheduler.clock())) {
                std::unique_ptr<Meetings> meetings = makeMeetingCoordinator(services.defaults, services.scheduler);
                shot.configure(*meetings->coordinator);
                // The panel is handed to backdrop, whose layout owns it, so resetting root deletes
                // the panel before the coordinator it shows is freed.
                auto* panel = new MeetingPanelView(*meetings->coordinator, services.scheduler, shot.collapsed);
                std::unique_ptr<QWidget> root = backdrop(panel, meetingBackdrop(appearance.scheme),
                                                         QMargins(meetingPadding, meetingPadding, meetingPadding,
                                                                  meetingPadding));
                count += snapshot(*root, std::nullopt, appearance.scheme, meetingSettleSeconds,
                                  folderFile(folder, meetingFileName(shot.name, language, appearance.name)));
                root.reset();
                meetings.reset();
                dropLeftovers();
            }
        }
    }

    // HUD images are drawn straight to a QImage with no widget or settle step. Here appearance
    // nests inside shot, unlike the widget loops.
    for (const QString& language : languages()) {
        switchLanguage(language);
        for (const HUDShot& shot : hudShots()) {
            for (const Appearance& appearance : appearances()) {
                const std::optional<QImage> image
                    = HUDSnapshot::render(hudState(shot), hudLevels(), appearance.scheme == ColorScheme::dark);
                // A shot HUDSnapshot cannot draw is skipped, neither counted nor written.
                if (!image)
                    continue;
                ++count;
                writePNG(*image, folderFile(folder, hudFileName(shot.name, language, appearance.name)));
            }
        }
        for (const Appearance& appearance : appearances()) {
            // Each appearance gets its own header model; root is reset before the model leaves
            // scope, so the header widget never outlives it.
            MenuHeaderModel header;
            header.setState(localized(QStringLiteral("menu.ready")));
            header.setAccount(menuHeaderAccount());
            std::unique_ptr<QWidget> root = backdrop(new MenuHeader(&header), menuBackdrop(appearance.scheme),
                                                     QMargins(0, menuHeaderPadding, 0, menuHeaderPadding));
            // With settle time 0, the header is captured right after its first layout pass.
            count += snapshot(*root, std::nullopt, appearance.scheme, 0,
                              folderFile(folder, menuHeaderFileName(language, appearance.name)));
            root.reset();
            dropLeftovers();
        }
    }

    // The printed count can be below expectedImageCount when images fail to render.
    std::fprintf(out, "GALLERY_OK %d %s\n", count, folder.toLocal8Bit().constData());
    std::fflush(out);
    return count;
}
