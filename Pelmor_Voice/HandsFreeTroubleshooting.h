#pragma once

#include <QWidget>

#include <functional>

class GhostButton;
class QAbstractButton;

// The folding troubleshooting section of the hands-free page: four questions with their
// answers and the cursor wake link written out, with a button that copies it. Starts
// folded and with the link not copied; `reset` returns it there.
class HandsFreeTroubleshooting final : public QWidget {
    Q_OBJECT

public:
    static constexpr int questionCount = 4;

    // `copyText` puts a text alone on the clipboard.
    HandsFreeTroubleshooting(QString link, std::function<void(const QString&)> copyText, QWidget* parent = nullptr);

    bool isUnfolded() const { return m_unfolded; }
    bool isURLCopied() const { return m_copied; }
    QString link() const { return m_link; }
    // The link as it fits its box now (shortened in the middle when it does not).
    QString displayedLink() const;

    void toggle();
    // Copies the whole link; the button keeps its copied title until `reset`.
    void copyCursorURL();
    void reset();

    QAbstractButton* header() const { return m_header; }
    GhostButton* copyButton() const { return m_copy; }
    QWidget* answers() const { return m_answers; }

private:
    void refresh();

    QString m_link;
    std::function<void(const QString&)> m_copyText;
    bool m_unfolded = false;
    bool m_copied = false;
    QAbstractButton* m_header;
    QWidget* m_answers;
    QWidget* m_linkText;
    GhostButton* m_copy;
};
