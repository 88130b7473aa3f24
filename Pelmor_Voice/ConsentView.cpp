/*
 * Builds the consent screen from text blocks, two link labels, the accept button and a hidden
 * error line, and keeps them in step with the language, the colour scheme and the account
 * service's consent state. refreshTexts rewrites every text and then calls refreshButton, which
 * alone decides the button's label and whether it can be pressed. setError and setWorking are the
 * only paths that change those two pieces of state. showEvent starts a cancellable consent check
 * tied to the visible screen, while accept spawns a task that reaches the screen only through a
 * QPointer.
 */
#include "Pelmor_Voice/ConsentView.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/CancellationError.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Korean is chosen only for the exact code "ko"; every other language gets the English variants
// from text().
bool isKorean()
{
    return currentUILanguageCode() == QStringLiteral("ko");
}

// The colour helpers are passed as functions rather than colours, so a text can ask for its colour
// again under the scheme in use.
QColor secondaryColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandMutedOnDark(), BrandPalette::brandMutedOnLight());
}

QColor linkColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandPaper(), BrandPalette::brandInk());
}

QColor systemRed(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, QColor(255, 69, 58), QColor(255, 59, 48));
}

// A link: the underlined label and an arrow, opening its address when clicked.
class ConsentLink final : public QLabel {
public:
    ConsentLink(std::function<void()> open, QWidget* parent)
        : QLabel(parent)
        , m_open(std::move(open))
    {
        setCursor(Qt::PointingHandCursor);
        setFont(BrandFont::font(BrandFontFace::figtreeMedium, 13));
    }

protected:
    // Opens only when the left button is released inside the label, so pressing and then dragging
    // off the link opens nothing.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_open)
            m_open();
    }

private:
    std::function<void()> m_open;
};

} // namespace

// These texts live in code with an English and a Korean variant and do not go through localized();
// the flag alone picks the variant.
QString ConsentView::text(Text which, bool korean)
{
    switch (which) {
    case Text::retention:
        return korean ? QStringLiteral("받아쓰기 음성은 90일 보관해요. 원문과 다듬은 글, 확인 가능한 수정 내용, 직접 보낸 버그 "
                                       "신고는 1년 동안 보관해요. 사용 기록과 자동 오류 보고는 90일 보관하며, 담당 관리자만 "
                                       "문제 확인을 위해 볼 수 있어요.")
                      : QStringLiteral("We retain dictation audio for 90 days; transcripts, rewritten text, detected edits "
                                       "and bug reports for one year; usage events and automatic error reports for 90 "
                                       "days. Authorized owners/admins can review them to provide and troubleshoot the "
                                       "service.");
    // The deletion address is appended after a space in both languages, outside the translated
    // sentence.
    case Text::processors:
        return (korean ? QStringLiteral("음성 인식은 OpenAI, 글 다듬기는 OpenAI와 OpenRouter/Groq에서 처리해요. 무료 로컬 "
                                        "모드와 미팅 녹음은 이 컴퓨터에만 남으며, 익명 사용 통계와 업데이트 이메일은 직접 "
                                        "동의하지 않는 한 꺼져 있어요. 삭제 요청:")
                       : QStringLiteral("Speech: OpenAI. Rewriting: OpenAI and OpenRouter/Groq. Free Local Mode and "
                                        "meeting recordings stay on your computer, and optional anonymous stats and product "
                                        "update emails stay off unless you opt in. Request deletion:"))
            + QLatin1Char(' ') + deletionAddress();
    case Text::notice:
        return korean ? QStringLiteral("아래 버튼을 누르면 약관과 안내한 정보 수집에 동의하게 돼요. 동의하지 않으시면 창을 "
                                       "닫아 주세요.")
                      : QStringLiteral("Clicking below accepts the Terms and the collection described in Privacy. Close "
                                       "this window to decline.");
    case Text::termsLink:
        return korean ? QStringLiteral("이용약관 전문") : QStringLiteral("Full Terms");
    case Text::privacyLink:
        return korean ? QStringLiteral("개인정보 처리방침") : QStringLiteral("Privacy notice");
    case Text::button:
        return korean ? QStringLiteral("동의하고 시작하기") : QStringLiteral("Agree and continue");
    case Text::buttonWorking:
        return korean ? QStringLiteral("확인 중…") : QStringLiteral("Checking…");
    case Text::acceptFailed:
        return korean ? QStringLiteral("동의를 저장하지 못했어요. 연결을 확인한 뒤 다시 눌러 주세요.")
                      : QStringLiteral("Could not save consent. Check your connection and try again.");
    case Text::checkFailed:
        return korean ? QStringLiteral("약관을 불러오지 못했어요. 창을 다시 열어 주세요.")
                      : QStringLiteral("Could not load the current terms. Reopen this window to retry.");
    }
    // Reached only for a value outside the enumeration, and gives an empty string.
    return {};
}

// For a base whose path is "/api", the path becomes "/api/terms"; a base with an empty path gives
// "/terms". Any query or fragment on the base is dropped, and a missing or invalid base falls back
// to the built-in website.
QUrl ConsentView::linkURL(const std::optional<QUrl>& base, const QString& page)
{
    QUrl url = base && base->isValid() ? *base : QUrl(builtInWebsite());
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + page);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

ConsentView::ConsentView(Collaborators collaborators, QWidget* parent)
    : QWidget(parent)
    , m_c(std::move(collaborators))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);

    const auto plain = [](ColorScheme scheme) { return BrandPalette::ink(scheme); };
    // Every text starts empty; refreshTexts at the end of the constructor fills them in the
    // current language.
    m_title = new WrappingText({}, BrandFont::font(BrandFontFace::gabaritoBold, 23), plain, 0);
    m_retention = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 13), plain, 3);
    m_noTrain = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeMedium, 14), plain, 0);
    m_processors = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 12), secondaryColor, 0);
    m_notice = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 12), secondaryColor, 0);
    m_errorText = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 12), systemRed, 0);
    // The error line stays hidden until setError receives a message.
    m_errorText->setVisible(false);

    m_terms = makeLink(QStringLiteral("terms"));
    m_privacy = makeLink(QStringLiteral("privacy"));
    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    links->addWidget(m_terms, 0, Qt::AlignVCenter);
    links->addWidget(m_privacy, 0, Qt::AlignVCenter);
    links->addStretch();

    // refreshButton, which refreshTexts calls below, replaces this label with the one for the
    // current language.
    m_button = new PrimaryButton(text(Text::button, false));
    connect(m_button, &QAbstractButton::clicked, this, &ConsentView::accept);

    layout->addWidget(m_title);
    layout->addWidget(m_retention);
    layout->addWidget(m_noTrain);
    layout->addWidget(m_processors);
    layout->addLayout(links);
    layout->addWidget(m_notice);
    layout->addWidget(m_button, 0, Qt::AlignLeading);
    layout->addWidget(m_errorText);
    layout->addStretch();

    // A change in consent only needs the button redone, because whether it can be pressed depends
    // on a known consent version.
    connect(&m_c.auth, &AuthService::consentChanged, this, &ConsentView::refreshButton);
    // A language or scheme change rewrites every text, and that also recolours the link markup.
    ViewEnvironment::observe(this, [this] { refreshTexts(); });
    refreshTexts();
}

// Cancels a running consent check so it cannot show an error or report a sign-in for a view being
// destroyed.
ConsentView::~ConsentView()
{
    if (m_check)
        m_check->cancel();
}

QLabel* ConsentView::makeLink(const QString& page)
{
    // The link's action holds the view through a QPointer and reads the backend address at click
    // time, so a changed base is picked up and a click after destruction does nothing.
    QPointer<ConsentView> self(this);
    return new ConsentLink(
        [self, page] {
            if (self && self->m_c.openURL)
                self->m_c.openURL(linkURL(self->m_c.auth.backendBaseURL(), page));
        },
        this);
}

QUrl ConsentView::termsURL() const
{
    return linkURL(m_c.auth.backendBaseURL(), QStringLiteral("terms"));
}

QUrl ConsentView::privacyURL() const
{
    return linkURL(m_c.auth.backendBaseURL(), QStringLiteral("privacy"));
}

void ConsentView::refreshTexts()
{
    const bool korean = isKorean();
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    m_title->setText(localized(QStringLiteral("consent.title")));
    m_retention->setText(text(Text::retention, korean));
    m_noTrain->setText(localized(QStringLiteral("consent.noTrain")));
    m_processors->setText(text(Text::processors, korean));
    m_notice->setText(text(Text::notice, korean));
    const QString color = linkColor(scheme).name();
    // Each link is rebuilt as rich text with the scheme's link colour written into the markup and
    // its label HTML-escaped; the plain label becomes the accessible name, which shownTexts
    // reports.
    for (const auto& [label, which] : {std::pair{m_terms, Text::termsLink}, std::pair{m_privacy, Text::privacyLink}}) {
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral("<span style=\"color:%1\"><u>%2</u>&nbsp;&nbsp;↗</span>")
                           .arg(color, text(which, korean).toHtmlEscaped()));
        label->setAccessibleName(text(which, korean));
    }
    // Suppose a message was shown in English and the language switches to Korean: it matches the
    // English acceptFailed text and becomes the Korean acceptFailed text. Any message that matches
    // neither language's acceptFailed text becomes checkFailed.
    if (m_error) {
        // The error keeps its meaning in the new language.
        const bool acceptFailed = *m_error == text(Text::acceptFailed, !korean)
            || *m_error == text(Text::acceptFailed, korean);
        m_error = text(acceptFailed ? Text::acceptFailed : Text::checkFailed, korean);
        m_errorText->setText(*m_error);
    }
    refreshButton();
    update();
}

void ConsentView::refreshButton()
{
    const bool korean = isKorean();
    m_button->setText(text(m_working ? Text::buttonWorking : Text::button, korean));
    // The button stays disabled while a request runs and for as long as the service knows no
    // consent version to accept.
    m_button->setEnabled(!m_working && m_c.auth.consentVersion().has_value());
    m_button->updateGeometry();
}

// Stores the message and shows or hides the red line to match; nullopt clears both.
void ConsentView::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorText->setText(m_error.value_or(QString()));
    m_errorText->setVisible(m_error.has_value());
}

void ConsentView::setWorking(bool working)
{
    m_working = working;
    refreshButton();
}

QStringList ConsentView::shownTexts() const
{
    QStringList texts{m_title->text(), m_retention->text(), m_noTrain->text(), m_processors->text(),
                      m_terms->accessibleName(), m_privacy->accessibleName(), m_notice->text(), m_button->text()};
    // The error comes last, and only while one is set.
    if (m_error)
        texts.append(*m_error);
    return texts;
}

void ConsentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The error stays until the screen is shown anew.
    setError(std::nullopt);
    // A preview clears the error but never contacts the service.
    if (m_c.isPreview)
        return;
    // A check left from an earlier showing is cancelled before a new one starts, so a stale result
    // cannot land on this showing.
    if (m_check)
        m_check->cancel();
    QPointer<ConsentView> self(this);
    AuthService* auth = &m_c.auth;
    m_check = TaskHandle<void>::spawn(m_c.scheduler, [self, auth](CancellationToken token) -> QCoro::Task<void> {
        try {
            co_await auth->refreshConsent();
        } catch (...) {
            if (self && !token.isCancelled())
                self->setError(text(Text::checkFailed, isKorean()));
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        // Sign-in is reported only when the refreshed state says the user is authorized; otherwise
        // the screen stays as it is.
        if (auth->isAuthorized() && self->m_c.didSignIn)
            self->m_c.didSignIn();
    });
}

void ConsentView::hideEvent(QHideEvent* event)
{
    // The check belongs to the screen being shown.
    if (m_check)
        m_check->cancel();
    QWidget::hideEvent(event);
}

void ConsentView::accept()
{
    // Presses are ignored while a request runs, so a double click sends a single acceptance.
    if (m_working)
        return;
    setWorking(true);
    setError(std::nullopt);
    QPointer<ConsentView> self(this);
    AuthService* auth = &m_c.auth;
    // didSignIn is copied into the task so it can still run after the view is destroyed.
    std::function<void()> didSignIn = m_c.didSignIn;
    // Not bound to the screen: an acceptance finishes even when the screen went away.
    TaskHandle<void>::spawn(m_c.scheduler, [self, auth, didSignIn](CancellationToken) -> QCoro::Task<void> {
        bool accepted = true;
        try {
            co_await auth->acceptConsent();
        } catch (...) {
            accepted = false;
        }
        // On success didSignIn runs first, and the working state is cleared only on a view that
        // still exists.
        if (accepted) {
            if (didSignIn)
                didSignIn();
            if (self)
                self->setWorking(false);
            co_return;
        }
        // Errors from this second refresh are ignored; the acceptance failure is the one that gets
        // reported.
        try {
            // Brings the consent state and the version up to date for the button.
            co_await auth->refreshConsent();
        } catch (...) {
        }
        // Only a view that still exists shows acceptFailed and leaves the working state.
        if (self) {
            self->setError(text(Text::acceptFailed, isKorean()));
            self->setWorking(false);
        }
    });
}
