#pragma once

#include "DictationEngine/EngineTypes.h"

#include <QList>
#include <QString>
#include <QWidget>

class GhostButton;
class KeyChip;
class LinkButton;
class LocalModelProgressBar;
class OnboardingModel;
class QPlainTextEdit;
class StepHeader;
class TextLine;
class WrappingText;

// The try-it page of onboarding: a text area inside the window where the first dictation
// lands, the key that starts each mode, the on-device model's download while a local user
// still lacks it, and a way back to the keys page when nothing arrives. Transcripts reach
// the area through the application (the model's `appendTryText`); the area is also
// editable by hand, and both ways go through the model's `tryText`.
class TryStep final : public QWidget {
    Q_OBJECT

public:
    // The try area's height: full, or lower while the model's banner sits above it.
    static constexpr int areaHeight = 150;
    static constexpr int areaHeightWithBanner = 110;

    explicit TryStep(OnboardingModel& model, QWidget* parent = nullptr);

    // One entry of the keys reminder: the mode, its first trigger's name and the mode's name.
    struct KeyEntry {
        DictationMode mode;
        QString key;
        QString label;
        bool operator==(const KeyEntry&) const = default;
    };
    // The entries as shown now.
    QList<KeyEntry> keyEntries() const;

    QString bodyText() const;
    bool showsBanner() const;
    bool showsBannerButton() const;
    bool showsBannerProgress() const;
    bool showsBannerError() const;
    bool showsSuccess() const;
    bool showsPlaceholder() const;
    QPlainTextEdit* editor() const { return m_editor; }
    QWidget* tryArea() const { return m_area; }
    LocalModelProgressBar* progressBar() const { return m_bar; }
    GhostButton* downloadButton() const { return m_download; }
    LinkButton* openKeysLink() const { return m_openKeys; }

private:
    void refresh();
    void rebuildKeyEntries();

    OnboardingModel& m_model;
    StepHeader* m_header;
    QWidget* m_banner;
    WrappingText* m_bannerText;
    GhostButton* m_download;
    LocalModelProgressBar* m_bar;
    WrappingText* m_bannerError;
    QWidget* m_area;
    QPlainTextEdit* m_editor;
    TextLine* m_keysLabel;
    QWidget* m_keysRow;
    QList<KeyEntry> m_entries;
    QWidget* m_success;
    TextLine* m_successText;
    QWidget* m_fallback;
    WrappingText* m_fallbackText;
    LinkButton* m_openKeys;
};
