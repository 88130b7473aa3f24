#pragma once

#include "Platform/ApplicationCatalog.h"

#include <QDialog>
#include <QList>

#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;
class Scheduler;

// Picks one installed application: the desktop's menu applications with their names and
// icons, a filter over the names, Choose and Cancel. The list arrives from the catalog
// after the dialog shows. Window-modal to its parent; main thread.
class ApplicationChooserDialog final : public QDialog {
    Q_OBJECT

public:
    using Application = ApplicationCatalog::Application;

    // `catalog` may be null (nothing is listed); it and the main thread's `scheduler`
    // outlive the dialog.
    ApplicationChooserDialog(ApplicationCatalog* catalog, Scheduler& scheduler, QWidget* parent = nullptr);

    // The selected application; absent while none is selected.
    std::optional<Application> selectedApplication() const;
    // Selects the listed application with that identifier; false when it is not listed.
    bool select(const QString& identifier);
    // Whether the catalog has answered.
    bool isLoaded() const { return m_loaded; }
    const QList<Application>& applications() const { return m_applications; }

    QLineEdit* filterField() const { return m_filter; }
    QListWidget* list() const { return m_list; }
    QPushButton* chooseButton() const { return m_choose; }

private:
    void fill(const QList<Application>& applications);
    void applyFilter();

    QList<Application> m_applications;
    bool m_loaded = false;
    QLineEdit* m_filter = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_choose = nullptr;
};
