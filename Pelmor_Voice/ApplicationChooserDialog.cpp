/*
 * A modal dialog that lists what an ApplicationCatalog reports and lets the user pick one
 * application. The constructor builds the widgets and starts the catalog query on the scheduler;
 * fill later replaces the rows, applyFilter hides rows not matching the filter text, and
 * selectedApplication maps the selected row back to its Application by identifier. Choose is
 * enabled, and accepting happens, only while a row resolves to an application.
 */
#include "Pelmor_Voice/ApplicationChooserDialog.h"

#include "Pelmor_Voice/Localization.h"
#include "Platform/TaskHandle.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

// Application rows store their identifier under this role; the placeholder row for an empty
// catalog has none, which is how applyFilter and selectedApplication tell it apart.
constexpr int identifierRole = Qt::UserRole;

// An empty name gets the generic executable icon, an absolute path is loaded as a file, and
// anything else is a theme name with the generic icon as fallback.
QIcon iconFor(const QString& icon)
{
    if (icon.isEmpty())
        return QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (QFileInfo(icon).isAbsolute())
        return QIcon(icon);
    return QIcon::fromTheme(icon, QIcon::fromTheme(QStringLiteral("application-x-executable")));
}

} // namespace

ApplicationChooserDialog::ApplicationChooserDialog(ApplicationCatalog* catalog, Scheduler& scheduler, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(localized(QStringLiteral("handsfree.command.chooseTitle")));
    setWindowModality(Qt::WindowModal);
    resize(420, 480);

    auto* layout = new QVBoxLayout(this);
    m_filter = new QLineEdit;
    m_filter->setPlaceholderText(localized(QStringLiteral("handsfree.command.chooseFilter")));
    m_filter->setAccessibleName(m_filter->placeholderText());
    m_filter->setClearButtonEnabled(true);
    layout->addWidget(m_filter);
    m_list = new QListWidget;
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(24, 24));
    m_list->setAccessibleName(localized(QStringLiteral("handsfree.command.chooseTitle")));
    layout->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox;
    m_choose = buttons->addButton(localized(QStringLiteral("handsfree.command.chooseConfirm")),
                                  QDialogButtonBox::AcceptRole);
    buttons->addButton(localized(QStringLiteral("keys.cancel")), QDialogButtonBox::RejectRole);
    m_choose->setEnabled(false);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (selectedApplication())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_filter, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { m_choose->setEnabled(selectedApplication().has_value()); });
    connect(m_list, &QListWidget::itemActivated, this, [this] {
        if (selectedApplication())
            accept();
    });

    if (!catalog) {
        fill({});
        return;
    }
    QPointer<ApplicationChooserDialog> self(this);
    // The listing arrives later, so the dialog shows at once with an empty list and Choose
    // disabled until fill runs.
    TaskHandle<void>::spawn(scheduler, [self, catalog](CancellationToken) -> QCoro::Task<void> {
        QCoro::Task<QList<Application>> listing = catalog->applications();
        const QList<Application> applications = co_await listing;
        // The answer is dropped when the dialog went first.
        if (self)
            self->fill(applications);
    });
}

void ApplicationChooserDialog::fill(const QList<Application>& applications)
{
    // Rows and stored applications are replaced together, then the current filter is reapplied so
    // rows arriving after the user typed are filtered at once.
    m_applications = applications;
    m_loaded = true;
    m_list->clear();
    for (const Application& application : applications) {
        auto* item = new QListWidgetItem(iconFor(application.icon), application.name);
        item->setData(identifierRole, application.identifier);
        item->setToolTip(application.identifier);
        m_list->addItem(item);
    }
    if (applications.isEmpty())
        m_list->addItem(new QListWidgetItem(localized(QStringLiteral("handsfree.command.chooseEmpty"))));
    applyFilter();
}

void ApplicationChooserDialog::applyFilter()
{
    const QString filter = m_filter->text().trimmed();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const bool application = !item->data(identifierRole).toString().isEmpty();
        // The placeholder is made unselectable and is never hidden. An application row stays
        // visible when the trimmed filter is empty or found, ignoring case, in its name or
        // identifier: "term" keeps a row named Terminal.
        item->setFlags(application ? item->flags() | Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags);
        item->setHidden(application && !filter.isEmpty() && !item->text().contains(filter, Qt::CaseInsensitive)
                        && !item->data(identifierRole).toString().contains(filter, Qt::CaseInsensitive));
    }
    // A hidden selection is no selection.
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (!selected.isEmpty() && selected.first()->isHidden())
        m_list->clearSelection();
}

std::optional<ApplicationChooserDialog::Application> ApplicationChooserDialog::selectedApplication() const
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    // Only the first selected row counts, and its identifier is looked up in the stored
    // applications, so a placeholder or unknown identifier gives nothing.
    const QString identifier = selected.first()->data(identifierRole).toString();
    for (const Application& application : m_applications) {
        if (application.identifier == identifier)
            return application;
    }
    return std::nullopt;
}

bool ApplicationChooserDialog::select(const QString& identifier)
{
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        // Hidden rows are skipped, so an application filtered out by the current text is not
        // selected and the call returns false.
        if (item->data(identifierRole).toString() == identifier && !item->isHidden()) {
            m_list->setCurrentItem(item);
            item->setSelected(true);
            return true;
        }
    }
    return false;
}
