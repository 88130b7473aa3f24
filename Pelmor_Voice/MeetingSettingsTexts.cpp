/*
 * Supplies the meetings pane's sentences in English or Korean. Each plain text is picked from a
 * pair of UTF-16 literals by the language flag. The sentences about saved recordings substitute
 * the count as plain digits and, in English only, add a plural suffix to the noun. Every call
 * builds a new string; nothing is cached or shared between calls.
 */
#include "Pelmor_Voice/MeetingSettingsTexts.h"

namespace {

// Both texts are null-terminated UTF-16 literals, and only the picked one is converted, reading up
// to its terminating zero.
QString pick(bool korean, const char16_t* english, const char16_t* hangul)
{
    return QString::fromUtf16(korean ? hangul : english);
}

QString count(qint64 value)
{
    // The number is written as plain digits with no grouping, so 1200 becomes "1200".
    return QString::number(value);
}

QString plural(qint64 value)
{
    // Only exactly 1 drops the suffix: 0 reads "0 saved recordings", 1 reads "1 saved recording"
    // and 2 reads "2 saved recordings".
    return value == 1 ? QString() : QStringLiteral("s");
}

} // namespace

QString MeetingSettingsTexts::title(bool korean)
{
    return pick(korean, u"Meetings", u"미팅");
}

QString MeetingSettingsTexts::subtitle(bool korean)
{
    return pick(korean, u"Recorded on this computer, then written up with who said what.",
                u"이 컴퓨터에서 녹음하고, 화자별로 구분된 전사본을 만들어요.");
}

QString MeetingSettingsTexts::startMeeting(bool korean)
{
    return pick(korean, u"Start a meeting", u"미팅 시작하기");
}

QString MeetingSettingsTexts::showMeeting(bool korean)
{
    return pick(korean, u"Show meeting", u"진행 중인 미팅 보기");
}

QString MeetingSettingsTexts::modelsReady(bool korean)
{
    return pick(korean, u"Speech models ready", u"음성 모델 준비됨");
}

// The pane shows this status when the speech models are present but the voice-separation model is
// not.
QString MeetingSettingsTexts::speakerModelMissing(bool korean)
{
    return pick(korean, u"Roduv separation not downloaded", u"화자 분리 모델 미설치");
}

QString MeetingSettingsTexts::modelsMissing(bool korean)
{
    return pick(korean, u"Speech models not downloaded", u"음성 모델 미설치");
}

QString MeetingSettingsTexts::permissionsAllowed(bool korean)
{
    return pick(korean, u"Microphone and system audio access allowed.", u"마이크와 시스템 오디오 권한이 허용돼 있어요.");
}

QString MeetingSettingsTexts::permissionsNeeded(bool korean)
{
    return pick(korean, u"Microphone and system audio access are needed to record.",
                u"녹음하려면 마이크와 시스템 오디오 권한이 필요해요.");
}

QString MeetingSettingsTexts::autoStart(bool korean)
{
    return pick(korean, u"Start recording automatically when a call is detected", u"통화 감지 시 자동으로 녹음 시작");
}

QString MeetingSettingsTexts::autoStop(bool korean)
{
    return pick(korean, u"Stop and save when a Meet, Zoom, Teams or Slack call ends",
                u"Meet·Zoom·Teams·Slack 통화 종료 시 자동 저장");
}

QString MeetingSettingsTexts::keepAudio(bool korean)
{
    return pick(korean, u"Keep meeting audio for 30 days", u"미팅 오디오 30일 보관");
}

QString MeetingSettingsTexts::speakerModelSizeNote(bool korean)
{
    return pick(korean, u"Roduv separation · about 11 MB. Without it transcripts show only You and Meeting audio.",
                u"화자 분리 모델 · 약 11 MB. 설치하지 않으면 '나'와 '미팅 오디오'로만 표시돼요.");
}

QString MeetingSettingsTexts::modelsSizeNote(bool korean)
{
    return pick(korean,
                u"Whisper large-v3 turbo + voice separation · about 660 MB download, plus preparation space. "
                u"Meetings are still recorded without it.",
                u"Whisper large-v3-turbo + 화자 분리 · 약 660 MB. 모델이 없어도 녹음은 먼저 저장할 수 있어요.");
}

QString MeetingSettingsTexts::downloadSpeakerModel(bool korean)
{
    return pick(korean, u"Download voice separation", u"화자 분리 모델 다운로드");
}

QString MeetingSettingsTexts::downloadModels(bool korean)
{
    return pick(korean, u"Download models", u"모델 다운로드");
}

QString MeetingSettingsTexts::permissionHint(bool korean)
{
    // The pane shows this hint only while microphone or system audio access is missing.
    return pick(korean,
                u"Check your sound settings: a microphone must be connected and usable, and the sound server must "
                u"offer the monitor of your speakers.",
                u"소리 설정을 확인해 주세요. 사용할 수 있는 마이크가 연결돼 있어야 하고, 사운드 서버에 스피커 "
                u"모니터가 있어야 해요.");
}

QString MeetingSettingsTexts::otherDetection(bool korean)
{
    return pick(korean, u"Other ways to detect meetings", u"기타 미팅 감지 방식");
}

QString MeetingSettingsTexts::detectionSwitch(bool korean)
{
    return pick(korean, u"Suggest when a meeting uses the microphone", u"미팅 앱이 마이크를 쓰면 녹음 제안하기");
}

QString MeetingSettingsTexts::calendarSwitch(bool korean)
{
    return pick(korean, u"Use the desktop calendar as a fallback", u"데스크톱 캘린더를 보조로 사용");
}

QString MeetingSettingsTexts::calendarNote(bool korean)
{
    return pick(korean,
                u"The desktop calendar is used when Google is disconnected. Its events are only read, never changed.",
                u"Google 캘린더가 연결되지 않았을 때만 데스크톱 캘린더를 써요. 일정은 읽기만 하고 바꾸지 않아요.");
}

QString MeetingSettingsTexts::allowCalendarAccess(bool korean)
{
    return pick(korean, u"Allow desktop calendar access", u"데스크톱 캘린더 접근 허용");
}

QString MeetingSettingsTexts::privacyNote(bool korean)
{
    return pick(korean,
                u"Audio and transcripts stay on this computer. A meeting is only recorded while it runs; the "
                u"transcript is written afterwards, and the audio is removed once it exists unless you keep it.",
                u"오디오와 전사본은 모두 이 컴퓨터에만 남아요. 미팅이 진행되는 동안만 녹음하고, 끝나면 로컬에서 "
                u"전사한 뒤 보관 옵션을 켜지 않았으면 오디오는 자동으로 삭제해요.");
}

QString MeetingSettingsTexts::voicesNote(bool korean)
{
    return pick(korean, u"Voices are separated automatically, not named.", u"화자는 자동으로 구분되지만 실명은 붙이지 않아요.");
}

QString MeetingSettingsTexts::waitingForModel(qint64 pending, bool korean)
{
    // The Korean sentence uses a counter word and has no plural form, so only the count is
    // substituted.
    if (korean)
        return QStringLiteral("저장된 녹음 %1개가 있어요. 음성 모델을 다운로드하면 바로 전사해요.").arg(count(pending));
    // The multi-argument arg fills %1 with the count and %2 with the suffix, so 3 gives "3 saved
    // recordings will be transcribed…".
    return QStringLiteral("%1 saved recording%2 will be transcribed once the speech models are downloaded.")
        .arg(count(pending), plural(pending));
}

QString MeetingSettingsTexts::transcriptionFailed(qint64 pending, const QString& appName, bool korean)
{
    if (korean) {
        // In Korean the application name fills %2, because there is no suffix to take that place.
        return QStringLiteral("전사하지 못한 녹음이 %1개 있어요. 오디오는 안전하게 보관되며 %2를 다시 열면 재시도해요.")
            .arg(count(pending), appName);
    }
    // The count, the suffix and the application name fill %1, %2 and %3 in that order.
    return QStringLiteral("%1 transcript%2 could not be written. The audio is kept and tried again the next time %3 opens.")
        .arg(count(pending), plural(pending), appName);
}

QString MeetingSettingsTexts::transcribingSeveral(qint64 pending, bool korean)
{
    if (korean)
        return QStringLiteral("전사본 작성 중 · %1개 남음").arg(count(pending));
    // No suffix is computed here, so the English noun stays plural whatever the count is.
    return QStringLiteral("Writing transcripts · %1 recordings left").arg(count(pending));
}
