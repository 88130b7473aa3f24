#pragma once

#include <QAbstractButton>
#include <QWidget>

class SymbolView;

// One segment of the language switch: a plain button whose whole rectangle takes clicks.
class LanguageSwitchSegment final : public QAbstractButton {
public:
    static constexpr int horizontalInset = 11;
    static constexpr int segmentHeight = 26;
    static constexpr qreal selectedRadius = 7;

    LanguageSwitchSegment(const QString& title, QString code, QWidget* parent = nullptr);

    const QString& code() const { return m_code; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_code;
};

// The interface-language control of the sign-in page: the globe and two segments,
// "한국어" and "English", each named in its own language so it can be found whatever the
// current one is. The current language's segment is selected; pressing it does nothing,
// pressing the other stores that language ("ko" or "en", never "system") and every open
// window redraws in it, this control too.
class LanguageSwitch final : public QWidget {
    Q_OBJECT

public:
    using Segment = LanguageSwitchSegment;

    static constexpr int spacing = 8;
    static constexpr int pairInset = 2;
    static constexpr qreal pairRadius = 9;

    explicit LanguageSwitch(QWidget* parent = nullptr);

    // What pressing the segment of `code` ("ko" or "en") does: nothing when that language
    // is already current, else `setUILanguage(code)`.
    static void choose(const QString& code);

    Segment* koreanSegment() const { return m_korean; }
    Segment* englishSegment() const { return m_english; }
    // The segment drawn as selected.
    Segment* selectedSegment() const;

private:
    void refresh();

    SymbolView* m_globe;
    Segment* m_korean;
    Segment* m_english;
};
