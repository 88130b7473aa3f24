#include "Pelmor_Voice/NoTrayNotice.h"

#include "Pelmor_Voice/Localization.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NoTrayNotice::NoTrayNotice(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("noTrayNotice"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(localized(QStringLiteral("tray.missing.title")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    auto* text = new QLabel(localized(QStringLiteral("tray.missing.body")), this);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(localized(QStringLiteral("tray.missing.ok")), QDialogButtonBox::AcceptRole);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttons);
    setFixedWidth(420);
}

NoTrayNotice* NoTrayNotice::present()
{
    auto* notice = new NoTrayNotice;
    // It comes up on its own some seconds after launch, often while the user types or
    // dictates elsewhere: in front, but the keyboard stays where it was.
    notice->setAttribute(Qt::WA_ShowWithoutActivating);
    notice->show();
    notice->raise();
    return notice;
}
