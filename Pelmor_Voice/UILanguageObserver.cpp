#include "Pelmor_Voice/UILanguageObserver.h"

#include <QCoreApplication>
#include <QThread>

UILanguageObserver& UILanguageObserver::shared()
{
    // Never destroyed: views and menus may still disconnect from it while the process ends.
    static UILanguageObserver* const observer = [] {
        auto* created = new UILanguageObserver();
        if (QCoreApplication* app = QCoreApplication::instance(); app && created->thread() != app->thread())
            created->moveToThread(app->thread());
        return created;
    }();
    return *observer;
}

void UILanguageObserver::announceChange()
{
    Q_ASSERT(QThread::currentThread() == thread());
    ++m_revision;
    Q_EMIT revisionChanged(m_revision);
    Q_EMIT uiLanguageDidChange();
}
