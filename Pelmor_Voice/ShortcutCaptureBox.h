#pragma once

#include <QAbstractButton>

#include <optional>

class KeyChip;
class TextLine;

// The box that shows a card's current key ("Hold [Ctrl]" with where the key sits) and
// starts a capture when clicked (`clicked`); without a key it invites the user to add one.
// A lit box has a green border; a disabled one ignores clicks.
class ShortcutCaptureBox final : public QAbstractButton {
    Q_OBJECT

public:
    struct Content {
        QString verb;
        std::optional<QString> keyName;
        std::optional<QString> locationHint;
        bool lit = false;
        bool disabled = false;
        bool operator==(const Content&) const = default;
    };

    explicit ShortcutCaptureBox(Content content, QWidget* parent = nullptr);

    const Content& content() const { return m_content; }
    void setContent(Content content);

    KeyChip* chip() const { return m_chip; }
    // "Change" with a key, "Add" without one.
    QString actionText() const;
    // The idle text when no key is set, else the location hint; empty when neither shows.
    QString detailText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    Content m_content;
    KeyChip* m_chip;
    TextLine* m_hint;
    TextLine* m_idle;
    class ActionPill* m_action;
};
