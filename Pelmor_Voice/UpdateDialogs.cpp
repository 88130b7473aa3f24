/*
 * Builds the updater's message windows: an offer whose buttons become a SoftwareUpdater reply, and
 * plain notices for up to date, check failed and install failed. All of them share one non-modal
 * builder, delete themselves when closed and are returned already shown.
 */
#include "Pelmor_Voice/UpdateDialogs.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/Localization.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace {

QMessageBox* window(QMessageBox::Icon icon, const QString& text, const QString& informative)
{
    auto* box = new QMessageBox(icon, localized(QStringLiteral("update.dialog.title")), text);
    box->setObjectName(UpdateDialogs::objectName());
    box->setInformativeText(informative);
    // The window frees itself on close, so a returned pointer is valid only while it is open;
    // offer's destroyed handler relies on this.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Wide enough that a short message does not wrap into a narrow column.
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 22em; }"));
    return box;
}

// Logs are written by the updater; the window carries only the short reason.
QString shortReason(const QString& error)
{
    // Keeps only the first 200 characters.
    return error.left(200);
}

} // namespace

QMessageBox* UpdateDialogs::offer(const SoftwareUpdater::Offer& offer, const QString& runningVersion,
                                  const QUrl& releaseNotes, SoftwareUpdater::Reply reply)
{
    const QString name = appDisplayName();
    QMessageBox* box = window(QMessageBox::Information, localized(QStringLiteral("update.dialog.available"), name),
                              offer.canInstall ? localized(QStringLiteral("update.dialog.body"), name,
                                                           offer.displayVersion, runningVersion)
                                               : localized(QStringLiteral("update.dialog.systemBody"), name,
                                                           offer.displayVersion, runningVersion));
    QPushButton* install = nullptr;
    // The install button exists only when the offer can be installed; the body text also differs
    // by the same flag.
    if (offer.canInstall)
        install = box->addButton(localized(QStringLiteral("update.dialog.install")), QMessageBox::AcceptRole);
    QPushButton* skip = box->addButton(localized(QStringLiteral("update.dialog.skip")), QMessageBox::DestructiveRole);
    QPushButton* later = box->addButton(localized(QStringLiteral("update.dialog.later")), QMessageBox::RejectRole);
    // The notes open in the browser; the window then closes as "Later".
    QPushButton* notes = releaseNotes.isValid()
        ? box->addButton(localized(QStringLiteral("update.dialog.releaseNotes")), QMessageBox::HelpRole)
        : nullptr;
    // Install is the default when present, otherwise Later; Escape also answers as Later.
    box->setDefaultButton(install ? install : later);
    box->setEscapeButton(later);
    // Exactly one answer, whichever way the window goes.
    auto pending = std::make_shared<SoftwareUpdater::Reply>(std::move(reply));
    auto answer = [pending](SoftwareUpdater::Choice choice) {
        if (SoftwareUpdater::Reply once = std::exchange(*pending, nullptr))
            once(choice);
    };
    // The notes button falls into the last branch and answers dismiss before the notes open.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [=](QAbstractButton* button) {
        if (install && button == install)
            answer(SoftwareUpdater::Choice::install);
        else if (button == skip)
            answer(SoftwareUpdater::Choice::skip);
        else
            answer(SoftwareUpdater::Choice::dismiss);
        if (notes && button == notes)
            QDesktopServices::openUrl(releaseNotes);
    });
    // Covers a window closed without a click, such as from its title bar; after a click the reply
    // is already empty and nothing happens.
    QObject::connect(box, &QObject::destroyed, [answer] { answer(SoftwareUpdater::Choice::dismiss); });
    box->show();
    // A background check's offer does not take the focus from the user's work.
    if (offer.userInitiated) {
        box->raise();
        box->activateWindow();
    }
    return box;
}

QMessageBox* UpdateDialogs::upToDate(const QString& runningVersion)
{
    // No buttons are added, so QMessageBox shows its default OK button.
    QMessageBox* box = window(QMessageBox::Information, localized(QStringLiteral("update.upToDate.title")),
                              localized(QStringLiteral("update.upToDate.body"), appDisplayName(), runningVersion));
    box->show();
    return box;
}

QMessageBox* UpdateDialogs::checkFailed(const QString& error)
{
    QMessageBox* box = window(QMessageBox::Warning, localized(QStringLiteral("update.checkFailed.title")),
                              localized(QStringLiteral("update.failed.body"), appDisplayName(), shortReason(error)));
    box->show();
    return box;
}

QMessageBox* UpdateDialogs::installFailed(const QString& error)
{
    QMessageBox* box = window(QMessageBox::Warning, localized(QStringLiteral("update.installFailed.title")),
                              localized(QStringLiteral("update.failed.body"), appDisplayName(), shortReason(error)));
    box->show();
    return box;
}
