#pragma once

#include <QObject>

// The one object every window's root view observes for the interface language:
// `revision` goes up by one after each switch, then `uiLanguageDidChange` tells
// non-view code (the status menu and other listeners) to refresh. Both happen on the
// main thread, after the switch already applies to lookups.
class UILanguageObserver final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    // Created on first use and owned by the main thread for the life of the process.
    static UILanguageObserver& shared();

    // What a listener elsewhere in the process knows the announcement by.
    static QString didChangeNotificationName() { return QStringLiteral("PelmorVoice.UILanguageDidChange"); }

    int revision() const { return m_revision; }

    // Bumps `revision`, then emits `uiLanguageDidChange`. Main thread only.
    void announceChange();

Q_SIGNALS:
    void revisionChanged(int revision);
    void uiLanguageDidChange();

private:
    UILanguageObserver() = default;

    int m_revision = 0;
};
