#pragma once

#include <QAbstractButton>
#include <QWidget>

class DictationModeSegment;

// The general pane's choice between dictation on this computer and in the cloud: two
// segments of equal width in one rounded inset. The owner says which is selected; a
// click reports the segment (also the one already selected) and changes nothing itself.
class DictationModePicker final : public QWidget {
    Q_OBJECT

public:
    static constexpr int inset = 3;
    static constexpr int segmentHeight = 32;

    explicit DictationModePicker(QWidget* parent = nullptr);

    void setLabels(const QString& local, const QString& cloud);
    void setLocalSelected(bool local);
    bool isLocalSelected() const;

    QAbstractButton* localSegment() const;
    QAbstractButton* cloudSegment() const;

Q_SIGNALS:
    void localClicked();
    void cloudClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DictationModeSegment* m_local;
    DictationModeSegment* m_cloud;
};

// One segment: its label centred, on an ink fill while selected.
class DictationModeSegment final : public QAbstractButton {
    Q_OBJECT

public:
    explicit DictationModeSegment(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click reports; the owner decides what is selected.
    void nextCheckState() override {}
};
