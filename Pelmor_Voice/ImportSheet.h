#pragma once

#include "Pelmor_Voice/VocabularyModel.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class GhostButton;
class PrimaryButton;
class QAbstractButton;
class QVBoxLayout;
class WrappingText;

// The sheet through which the user imports vocabulary mined from a local assistant's chat
// history: consent, scanning, the candidates to tick, uploading, and the result. It keeps
// nothing of its own: the model's import stage picks what it shows and every control
// acts on the model. Closing it in any stage sets the stage to idle; a scan or upload
// still running brings the stage (and the sheet) back when it ends.
class ImportSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 560;
    static constexpr int gridHeight = 260;
    static constexpr int cellMinimumWidth = 150;

    // Which history sources are present; called off the main thread.
    using SourceDetector = std::function<QStringList()>;

    explicit ImportSheet(VocabularyModel& model, QWidget* parent = nullptr);
    ~ImportSheet() override;

    // Replaces the detection of the user's history sources (tests).
    void setSourceDetector(SourceDetector detector);

    // For tests: what the sheet shows now.
    QStringList shownTexts() const;
    QList<QAbstractButton*> candidateCells() const;
    // The cell of a listed term, or null.
    QAbstractButton* cell(const QString& term) const { return m_cells.value(term); }
    QAbstractButton* button(const QString& key) const;
    // The detected sources once known.
    const std::optional<QStringList>& detectedSources() const { return m_sources; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void done(int result) override;

private:
    void rebuild();
    void refreshTicks();
    void detectSources();
    QWidget* buttonRow(const QList<QAbstractButton*>& buttons);
    WrappingText* text(const QString& text, qreal size, bool medium = false, bool muted = false, qreal lineSpacing = 0);

    VocabularyModel& m_model;
    SourceDetector m_detector;
    std::optional<QStringList> m_sources;
    int m_detection = 0;
    QVBoxLayout* m_layout;
    QWidget* m_stageContent = nullptr;
    std::optional<VocabularyModel::ImportStage> m_shownStage;
    QHash<QString, QAbstractButton*> m_cells;
    QHash<QString, QAbstractButton*> m_buttons; // by text key
    WrappingText* m_sourcesLine = nullptr;
};
