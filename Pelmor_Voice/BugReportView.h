#pragma once

#include "Pelmor_Voice/FeedbackClient.h"
#include "Platform/TaskHandle.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class Diagnostics;
class PrimaryButton;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class Scheduler;
class SymbolView;
class WrappingText;

// The form in which the user reports a bug or sends feedback: a category, the text, an
// optional contact address and, on request, the diagnostic trail of this session. It
// sends through the feedback client with the account's bearer token when one can be had,
// and shows the outcome. A form sends under one report id however often it is sent; once
// sent it stays read-only for its life.
//
// The application shows it as a window of its own (`makeWindow`). Main thread only.
class BugReportView final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize fixedSize{560, 510};

    // Sends one report; throws what the feedback client throws.
    using Sender = std::function<QCoro::Task<void>(FeedbackClient::Report)>;

    struct Collaborators {
        // The trail's lines and the account service.
        Diagnostics& diagnostics;
        Scheduler& scheduler;
        // Dictation runs on the device.
        bool localMode = false;
        // Default: the program's feedback client.
        Sender send = {};
    };

    explicit BugReportView(Collaborators collaborators, QWidget* parent = nullptr);
    ~BugReportView() override;

    // The form as a top-level window: titled, closable, of the form's fixed size, hidden
    // (not deleted) when closed, centred on the primary screen.
    static BugReportView* makeWindow(Collaborators collaborators);

    // Whether the send button may be pressed: not sending, not sent, and the trimmed
    // description holds 3 to 5,000 characters.
    bool canSend() const;
    // The send button's action.
    void send();
    // Fills an empty e-mail field with the signed-in user's address; runs at every show.
    void prefillEmail();

    const QString& reportID() const { return m_id; }
    bool localMode() const { return m_c.localMode; }
    FeedbackClient::Category category() const;
    void setCategory(FeedbackClient::Category category);
    QString description() const;
    void setDescription(const QString& text);
    QString email() const;
    void setEmail(const QString& text);
    bool attachLogs() const;
    void setAttachLogs(bool attach);
    bool isSending() const { return m_sending; }
    bool isSent() const { return m_sent; }
    const std::optional<QString>& failure() const { return m_failure; }

    PrimaryButton* sendButton() const { return m_sendButton; }
    QAbstractButton* categoryButton(FeedbackClient::Category category) const;
    QPlainTextEdit* descriptionEditor() const { return m_description; }
    QLineEdit* emailField() const { return m_email; }
    QCheckBox* attachLogsBox() const { return m_attachLogs; }
    // The checkbox's wrapping label, which toggles it when clicked.
    WrappingText* attachLogsLabel() const { return m_attachLogsLabel; }
    // The confirmation row and the failure text, whether or not shown now.
    QWidget* sentRow() const { return m_sentRow; }
    WrappingText* failureText() const { return m_failureText; }

Q_SIGNALS:
    // Sending, sent or the failure changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshTexts();
    void refreshColours();
    void refreshState();
    void finish(bool sent, std::optional<QString> failure);

    Collaborators m_c;
    const QString m_id;
    bool m_sending = false;
    bool m_sent = false;
    std::optional<QString> m_failure;
    std::optional<TaskHandle<void>> m_task;

    WrappingText* m_title;
    WrappingText* m_subtitle;
    QWidget* m_picker;
    QButtonGroup* m_categories;
    QPlainTextEdit* m_description;
    WrappingText* m_emailLabel;
    QLineEdit* m_email;
    QCheckBox* m_attachLogs;
    WrappingText* m_attachLogsLabel;
    QWidget* m_sentRow;
    SymbolView* m_sentMark;
    WrappingText* m_sentText;
    WrappingText* m_failureText;
    PrimaryButton* m_sendButton;
};
