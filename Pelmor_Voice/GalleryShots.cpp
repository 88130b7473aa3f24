// The gallery's canned states and sample data: the onboarding shots, the samples the settings
// shots show, and the meeting coordinator with its panel states. Every name, address and
// word here is made up.
#include "Pelmor_Voice/Gallery.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"

namespace {

using Step = OnboardingStep;

// Fills the four permission fields from the arguments in order and leaves any other field of
// PermissionState at its default: microphone status, accessibility, whether input monitoring is
// needed, and whether it is granted.
PermissionState permissionState(MicrophoneStatus microphone, bool accessibility, bool inputMonitoringNeeded,
                                bool inputMonitoring)
{
    PermissionState state;
    state.microphone = microphone;
    state.accessibility = accessibility;
    state.inputMonitoringNeeded = inputMonitoringNeeded;
    state.inputMonitoring = inputMonitoring;
    return state;
}

QMap<QString, QString> pendingConnections()
{
    // Gmail is pending and Slack not connected, for the connect step caught partway through;
    // sampleConnections gives both as active.
    return { { QStringLiteral("gmail"), QStringLiteral("pending") },
             { QStringLiteral("slack"), QStringLiteral("not_connected") } };
}

// Changes one field of the key test and keeps the others.
void changeKeyTest(OnboardingModel& model, const std::function<void(KeyTestState&)>& change)
{
    // Reads a copy of the whole key test, edits it and writes it back. One shot can then stack
    // several changes, such as missedFn and then listening, without losing the earlier ones.
    KeyTestState state = model.keyTest();
    change(state);
    model.setKeyTest(state);
}

// The first trigger of the list the shot has just assigned, none for an empty one.
std::optional<TriggerKind> firstTrigger(const OnboardingModel& model)
{
    // The empty check guards constFirst, which must not be called on an empty list.
    return model.triggers().isEmpty() ? std::nullopt : std::optional<TriggerKind>(model.triggers().constFirst());
}

// A shot that signs the account out (consent then required) or in as `user`, then sets `rest`.
Gallery::Shot shot(const char* name, std::optional<UserProfile> user, std::function<void(OnboardingModel&)> rest)
{
    // The profile and `rest` are captured by value, so the shot still works after onboardingShots
    // returns. The session is set before `rest` runs, so `rest` can build on it, as the consent
    // shot does.
    return { QString::fromLatin1(name), [user, rest = std::move(rest)](OnboardingModel& model) {
                model.auth().setPreviewSession(user);
                rest(model);
            } };
}

VocabEntry term(const QString& word, const char* type, qint64 count, bool manual, bool hint, QStringList variants)
{
    // Builds one enabled sample vocabulary entry. `type` is read as Latin-1 text, and every entry
    // gets the same two sources.
    VocabEntry entry;
    entry.term = word;
    entry.type = QString::fromLatin1(type);
    entry.count = count;
    entry.sources = { QStringLiteral("gmail"), QStringLiteral("slack") };
    entry.enabled = true;
    entry.manual = manual;
    entry.hint = hint;
    entry.variants = std::move(variants);
    return entry;
}

} // namespace

QList<Gallery::Shot> Gallery::onboardingShots()
{
    // Shots given `none` show the signed-out state; shots given `you` show the preview profile.
    const std::optional<UserProfile> none;
    const std::optional<UserProfile> you = previewProfile();
    // The common start of the key shots: the keys step with the default triggers. Shots that need
    // a different list set their own.
    const auto keys = [](OnboardingModel& model) {
        model.setStep(Step::keys);
        model.setTriggers(TriggerKind::defaultTriggers());
    };
    // listening and testOk each change one field of the key test through changeKeyTest, so they
    // can follow keys and can follow each other.
    const auto listening = [](OnboardingModel& model) { changeKeyTest(model, [](KeyTestState& s) { s.listening = true; }); };
    const auto testOk = [](OnboardingModel& model) { changeKeyTest(model, [](KeyTestState& s) { s.ok = true; }); };

    // Each shot's name labels its picture, and its function puts the model in that state. The list
    // runs in the order written here, which does not follow the numbers in the names; the 04b
    // shots come before the 02 shots.
    return {
        shot("01-signin", none, [](OnboardingModel& m) { m.setStep(Step::signIn); }),
        shot("01-consent", you,
             [](OnboardingModel& m) {
                 // Runs after the shot wrapper has called setPreviewSession. The signed-in preview
                 // account is therefore marked as still needing consent.
                 m.auth().setPreviewConsentRequired();
                 m.setStep(Step::signIn);
             }),
        shot("01-signin-done", you, [](OnboardingModel& m) { m.setStep(Step::signIn); }),
        shot("04b-local-model-download", none,
             [](OnboardingModel& m) {
                 m.setStep(Step::localModel);
                 // Leaves downloading and progress untouched, unlike the progress shot that
                 // follows.
                 m.setLocalModelReady(false);
             }),
        shot("04b-local-model-progress", none,
             [](OnboardingModel& m) {
                 m.setStep(Step::localModel);
                 m.setLocalModelReady(false);
                 // Downloading is set together with a progress value partway through, so the
                 // progress state has both.
                 m.setLocalModelDownloading(true);
                 m.setLocalModelProgress(0.42);
             }),
        shot("04b-local-model-ready", none,
             [](OnboardingModel& m) {
                 m.setStep(Step::localModel);
                 m.setLocalModelReady(true);
             }),
        shot("04-keys-local-mode", none,
             [=](OnboardingModel& m) {
                 // The same key screen as 04-keys-new-user, but signed out.
                 keys(m);
                 listening(m);
             }),
        shot("07-try-local-missing", none,
             [](OnboardingModel& m) {
                 m.setStep(Step::tryIt);
                 m.setLocalModelReady(false);
             }),
        shot("02-permissions-none", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::permissions);
                 // Nothing is granted and input monitoring is not needed. The shots that follow
                 // grant the microphone, then accessibility, then add the need for input
                 // monitoring.
                 m.setPermissions(permissionState(MicrophoneStatus::notDetermined, false, false, false));
             }),
        shot("02-permissions-mic-on", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::permissions);
                 m.setPermissions(permissionState(MicrophoneStatus::authorized, false, false, false));
             }),
        shot("02-permissions-retry", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::permissions);
                 m.setPermissions(permissionState(MicrophoneStatus::authorized, false, false, false));
                 // The same grants as the mic-on shot, plus the retry control for accessibility
                 // alone.
                 m.setRetryVisible({ Permission::accessibility });
             }),
        shot("02-permissions-all", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::permissions);
                 m.setPermissions(permissionState(MicrophoneStatus::authorized, true, false, false));
             }),
        shot("02-permissions-input-monitoring", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::permissions);
                 // Microphone and accessibility are granted; input monitoring is needed but not
                 // yet granted.
                 m.setPermissions(permissionState(MicrophoneStatus::authorized, true, true, false));
             }),
        shot("03-mic-quiet", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::mic);
                 // The low level is paired with micHeard left unset. The next shot pairs 0.2 with
                 // micHeard set.
                 m.setMicLevel(0.01f);
             }),
        shot("03-mic-heard", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::mic);
                 m.setMicLevel(0.2f);
                 m.setMicHeard(true);
             }),
        shot("04-keys-new-user", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 listening(m);
             }),
        shot("04-keys-test-ok", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 testOk(m);
             }),
        shot("04-keys-fn-conflict", none,
             [=](OnboardingModel& m) {
                 keys(m);
                 // Fn set to input-source use shows the conflict while signed out; the next shot
                 // shows emoji use while signed in.
                 m.setFnUsage(FnKeyUsage::inputSource);
                 listening(m);
             }),
        shot("04-keys-fn-emoji", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 m.setFnUsage(FnKeyUsage::emoji);
                 listening(m);
             }),
        shot("04-keys-no-fn", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 // This field is edited first and listening then sets another. Both stay, because
                 // each change starts from a fresh read of the key test.
                 changeKeyTest(m, [](KeyTestState& s) { s.missedFn = true; });
                 listening(m);
             }),
        shot("04-keys-test-other", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 changeKeyTest(m, [](KeyTestState& s) {
                     // The test caught a right-Option hold for the bilingual mode instead of an
                     // assigned trigger; 180 is the same value that the other holds here pass.
                     s.other = TriggerKind::modifierHold({ ModifierKey::rightOption }, DictationMode::bilingual, 180);
                 });
             }),
        shot("04-keys-vux", you,
             [=](OnboardingModel& m) {
                 // Does not call keys, because its trigger list is the five from fiveTriggers, not
                 // the defaults.
                 m.setStep(Step::keys);
                 m.setTriggers(fiveTriggers());
                 m.setTidyKeys(sampleTidyKeys());
                 testOk(m);
             }),
        shot("04-keys-capturing", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 m.setCapturing(true);
                 m.setCapturingMode(DictationMode::bilingual);
                 // Called after keys, so it names the first default trigger as the one being
                 // replaced.
                 m.setCapturingReplacement(firstTrigger(m));
             }),
        shot("04-keys-move", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 // The English mode's default gesture, captured for the bilingual mode.
                 const TriggerKind captured = TriggerKind::modifierHold({ ModifierKey::control, ModifierKey::shift },
                                                                        DictationMode::bilingual, 180);
                 // Built after keys, so firstTrigger returns the first of the default triggers.
                 PendingKeyMove move { captured, DictationMode::bilingual, firstTrigger(m), DictationMode::english };
                 m.setPendingMove(move);
             }),
        shot("04-keys-typing-key", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 m.setKeyMessage(localized(QStringLiteral("keys.typingKey")));
             }),
        shot("04-keys-reset-confirm", you,
             [=](OnboardingModel& m) {
                 keys(m);
                 // The reset confirmation, shown over a key test that has passed.
                 m.setConfirmingReset(true);
                 testOk(m);
             }),
        shot("05-connect", you, [](OnboardingModel& m) { m.setStep(Step::connect); }),
        shot("05-connect-pending", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::connect);
                 // Replaces the connections with the mixed set from pendingConnections.
                 m.setConnections(pendingConnections());
             }),
        shot("05-connect-done", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::connect);
                 m.setConnections(sampleConnections());
             }),
        shot("06-voice-presets", you, [](OnboardingModel& m) { m.setStep(Step::voice); }),
        shot("06-voice-build", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::voice);
                 m.setConnections(sampleConnections());
                 // Building is set while both services are active, the same connections the
                 // voice-cards shot uses.
                 m.setBuildingVoice(true);
             }),
        shot("06-voice-cards", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::voice);
                 m.setConnections(sampleConnections());
                 m.setCards(sampleVoiceCards());
                 // The same sample cards are given as both the current cards and the saved cards.
                 m.setSavedCards(sampleVoiceCards());
                 m.setVoiceStats(sampleVoiceStats());
             }),
        shot("07-try", you, [](OnboardingModel& m) { m.setStep(Step::tryIt); }),
        shot("07-try-done", you,
             [](OnboardingModel& m) {
                 m.setStep(Step::tryIt);
                 // The Korean sample sentence, shown as a finished try.
                 m.setTryText(sampleTryText());
             }),
        shot("08-done", you, [](OnboardingModel& m) { m.setStep(Step::done); }),
    };
}

const UserProfile& Gallery::previewProfile()
{
    // A function-local static, built once on the first call and returned by reference. Every
    // caller shares this one profile, and it lives until the program ends.
    static const UserProfile profile { QStringLiteral("preview"), QStringLiteral("you@tallbridge.example"),
                                       QStringLiteral("You"), std::nullopt, std::nullopt };
    return profile;
}

const UserProfile& Gallery::testerGuideProfile()
{
    // A different id, address and name from the preview profile, with its last field set to true
    // where the preview profile leaves it empty.
    static const UserProfile profile { QStringLiteral("tester-guide"), QStringLiteral("haneul@tallbridge.example"),
                                       QStringLiteral("Haneul"), std::nullopt, true };
    return profile;
}

QString Gallery::testerGuideTryText()
{
    // The tester guide's own Korean sentence, separate from sampleTryText.
    return QStringLiteral("내일 오후 세 시에 예약 확인해 주세요.");
}

QString Gallery::sampleTryText()
{
    return QStringLiteral("내일 오후 세 시에 Ana와 회의 잡아 주세요.");
}

const QMap<QString, QString>& Gallery::sampleVoiceCards()
{
    // Built once. Each language's card is its five lines joined with newlines, with no trailing
    // newline.
    static const QMap<QString, QString> cards {
        { QStringLiteral("en"),
          QStringList { QStringLiteral("- Warm but brief; gets to the point in the first line."),
                        QStringLiteral("- Opens with \"Hi <name>,\" in email; no greeting in chat."),
                        QStringLiteral("- Short paragraphs and bullet lists for anything with steps."),
                        QStringLiteral("- Signs off \"Thanks!\" \u2014 rarely more formal."),
                        QStringLiteral("- Chat: lowercase starts, the odd emoji; email: full sentences.") }
              .join(QLatin1Char('\n')) },
        { QStringLiteral("ko"),
          QStringList { QStringLiteral("- 메일은 합니다체, 내부 채팅은 해요체와 반말을 섞음."),
                        QStringLiteral("- 문장은 짧고, 할 일이 많으면 줄바꿈과 목록을 씀."),
                        QStringLiteral("- 인사는 '안녕하세요 <이름>님', 끝은 '감사합니다'."),
                        QStringLiteral("- 서비스·툴 이름은 영어 그대로 씀."),
                        QStringLiteral("- 이모지는 채팅에서만 가끔.") }
              .join(QLatin1Char('\n')) },
    };
    return cards;
}

VoiceRefresh::Stats Gallery::sampleVoiceStats()
{
    VoiceRefresh::Stats stats;
    // Fixed counts shown in the voice-cards shot.
    stats.gmail_messages = 200;
    stats.slack_messages = 500;
    stats.en_samples = 80;
    stats.ko_samples = 80;
    stats.vocab_terms = 118;
    return stats;
}

const VocabList& Gallery::sampleVocabulary()
{
    // An immediately called lambda builds the static in full on first use. The terms run from the
    // highest count down, and the one manual entry comes last with a count of zero.
    static const VocabList list = [] {
        VocabList made;
        made.terms = {
            term(QStringLiteral("Tallbridge"), "brand", 245, false, true,
                 { QStringLiteral("톨브리지"), QStringLiteral("톨브릿지"), QStringLiteral("Tall bridge") }),
            term(QStringLiteral("Tavish"), "person", 84, false, true,
                 { QStringLiteral("Tavis"), QStringLiteral("Tavysh"), QStringLiteral("타비시") }),
            term(QStringLiteral("Orlenna Harbor Logistics Group"), "client", 61, false, true,
                 { QStringLiteral("오를레나"), QStringLiteral("Or lenna") }),
            term(QStringLiteral("Figtree"), "tool", 52, false, true, { QStringLiteral("피그트리") }),
            term(QStringLiteral("Velmora Pangyo Center"), "client", 40, false, true,
                 { QStringLiteral("벨모라"), QStringLiteral("벨모라 판교 센터"), QStringLiteral("Velmra Pangyo") }),
            term(QStringLiteral("Trellune"), "tool", 33, false, true,
                 { QStringLiteral("트렐룬"), QStringLiteral("Trelune") }),
            term(QStringLiteral("SheetHarbor"), "tool", 21, false, false, {}),
            term(QStringLiteral("Novik9"), "client", 18, false, true,
                 { QStringLiteral("노빅나인"), QStringLiteral("Novik nine") }),
            term(QStringLiteral("프라이데이"), "other", 0, true, false, {}),
        };
        made.stats = { 244, 100, 679 };
        return made;
    }();
    return list;
}

QMap<QString, QString> Gallery::sampleConnections()
{
    return { { QStringLiteral("gmail"), QStringLiteral("active") }, { QStringLiteral("slack"), QStringLiteral("active") } };
}

QString Gallery::menuHeaderAccount()
{
    return QStringLiteral("you@tallbridge.example");
}

QString Gallery::sampleTranscriptPath()
{
    return QStringLiteral("/tmp/Transcript.txt");
}

QList<TriggerKind> Gallery::fiveTriggers()
{
    // The default gestures stand where holds of Fn would be.
    const QList<TriggerKind>& defaults = TriggerKind::defaultTriggers();
    // Five triggers: the first and last defaults at the two ends, and between them two mouse
    // buttons and a Control hold, all three for the bilingual mode.
    return {
        defaults.constFirst(),
        TriggerKind::mouseButton(3, DictationMode::bilingual),
        TriggerKind::mouseButton(4, DictationMode::bilingual),
        TriggerKind::modifierHold({ ModifierKey::control }, DictationMode::bilingual, 180),
        defaults.constLast(),
    };
}

QList<TidyShortcut> Gallery::sampleTidyKeys()
{
    // Two tidy shortcuts: the first combines Control and Option as its modifiers, the second has
    // no modifier.
    return { TidyShortcut { 17, TidyShortcut::modifierControl | TidyShortcut::modifierOption }, TidyShortcut { 79, 0 } };
}

// ---- meetings

std::unique_ptr<Gallery::Meetings> Gallery::makeMeetingCoordinator(Defaults& defaults, Scheduler& scheduler)
{
    // The coordinator is given references to the service, detector and calendar held in this same
    // object. Keeping that object on the heap means they stay at one address for as long as the
    // unique_ptr lives.
    auto meetings = std::make_unique<Meetings>();
    MeetingCoordinator::Collaborators collaborators { meetings->service, defaults, nullptr, scheduler,
                                                      &meetings->detector, &meetings->calendar };
    // The coordinator is told not to present panels itself.
    collaborators.presentsPanels = false;
    // Nothing of a transcript is ever opened or shown from a picture.
    collaborators.openTranscript = [](const QString&) {};
    collaborators.revealTranscript = [](const QString&) {};
    meetings->coordinator = std::make_unique<MeetingCoordinator>(std::move(collaborators));
    // An empty preview state is applied at once, before any of the panel-specific apply functions
    // below.
    meetings->coordinator->applyPreviewState({});
    return meetings;
}

void Gallery::applyMeetingInvitation(MeetingCoordinator& coordinator)
{
    MeetingCoordinator::PreviewState state;
    state.panelKind = MeetingPanelKind::invitation;
    // An invitation that names a suggested app, with every other preview field left at its
    // default.
    state.suggestedApp = QStringLiteral("Google Meet");
    coordinator.applyPreviewState(state);
}

void Gallery::applyMeetingRecording(MeetingCoordinator& coordinator)
{
    MeetingCoordinator::PreviewState state;
    state.panelKind = MeetingPanelKind::recording;
    state.phase = MeetingPhase::recording;
    state.statusMessage = MeetingTexts::recordingHere();
    // 742 seconds is a recording 12 minutes 22 seconds long.
    state.elapsedSeconds = 742;
    coordinator.applyPreviewState(state);
}

void Gallery::applyMeetingEndingCountdown(MeetingCoordinator& coordinator, const QDateTime& now)
{
    MeetingCoordinator::PreviewState state;
    state.panelKind = MeetingPanelKind::recording;
    state.phase = MeetingPhase::recording;
    // 1167 seconds is 19 minutes 27 seconds; the progress shot below passes the same figure as its
    // total length.
    state.elapsedSeconds = 1167;
    // The auto-stop deadline is eight seconds after the caller's `now`, so the countdown is fixed
    // by the caller's clock rather than read here.
    state.autoStopDeadline = now.addMSecs(8000);
    coordinator.applyPreviewState(state);
}

void Gallery::applyMeetingResultProgress(MeetingCoordinator& coordinator, const QString& transcriptPath,
                                         double progress, double processedSeconds, double remainingSeconds)
{
    MeetingCoordinator::PreviewState state;
    state.panelKind = MeetingPanelKind::result;
    // `progress` is passed twice, once as the state's own value and once inside the progress
    // detail. 1167 seconds is the meeting's length, matching the ending countdown.
    state.transcription = MeetingTranscriptionState::running(
        progress, 1, MeetingTranscriptionProgress(progress, processedSeconds, 1167, remainingSeconds));
    // The path comes from the caller, for example sampleTranscriptPath.
    state.lastSavedURL = transcriptPath;
    coordinator.applyPreviewState(state);
}

void Gallery::applyMeetingResultFinished(MeetingCoordinator& coordinator, const QString& transcriptPath)
{
    MeetingCoordinator::PreviewState state;
    state.panelKind = MeetingPanelKind::result;
    // No phase is set here, unlike the error state; only the ready text and the path change.
    state.statusMessage = MeetingTexts::transcriptReadyHere();
    state.lastSavedURL = transcriptPath;
    coordinator.applyPreviewState(state);
}

void Gallery::applyMeetingResultError(MeetingCoordinator& coordinator)
{
    MeetingCoordinator::PreviewState state;
    state.panelKind = MeetingPanelKind::result;
    // The failed phase paired with the microphone-denied text, with no transcript path.
    state.phase = MeetingPhase::failed;
    state.statusMessage = MeetingTexts::microphoneDenied();
    coordinator.applyPreviewState(state);
}
