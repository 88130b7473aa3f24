#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class Clock;
class CheckboxToggle;
class GoogleMeetingCalendarProviding;
class MeetingSecondaryButton;
class QAbstractButton;
class QVBoxLayout;
class SettingsToggleRow;
class TextLine;
class WrappingText;

// The Google Calendar section of the meeting settings: connect one Google account (or
// reconnect it when its access must be renewed), choose which of its calendars suggest
// meetings, switch the suggestions on or off, sync at once, see when the last sync was and
// how many calendars and upcoming video meetings are known, and disconnect.
//
// It keeps no state of its own but whether the calendar list is open: everything shown is
// read from the source at every change of it, of the appearance or of the interface
// language, and every action is one call on the source. Main thread only.
class GoogleCalendarSettingsView final : public QWidget {
    Q_OBJECT

public:
    // `clock` gives the time of a sync asked for with "Sync now".
    GoogleCalendarSettingsView(GoogleMeetingCalendarProviding& calendar, const Clock& clock, QWidget* parent = nullptr);

    // What the not-connected status reads in Korean.
    static QString koreanNotConnectedStatus();

    // Opens or closes the calendar list (closed when the section is made).
    void toggleCalendarList();
    bool isCalendarListOpen() const { return m_listOpen; }

    // The parts, for the meetings pane's tests.
    QString statusText() const;
    QString emailText() const;
    QString calendarsLabel() const;
    // Empty while hidden.
    QString countsText() const;
    QString lastSyncedText() const;
    SettingsToggleRow* enabledRow() const { return m_enabledRow; }
    QAbstractButton* calendarsHeader() const;
    QList<CheckboxToggle*> calendarBoxes() const;
    // The label of each calendar row, in order.
    QStringList calendarLabels() const;
    MeetingSecondaryButton* syncButton() const { return m_sync; }
    MeetingSecondaryButton* connectButton() const { return m_connect; }
    MeetingSecondaryButton* disconnectButton() const { return m_disconnect; }

private:
    class CalendarRow;
    class ListHeader;

    void refresh();
    void rebuildCalendarRows();
    bool korean() const;

    GoogleMeetingCalendarProviding& m_calendar;
    const Clock& m_clock;
    bool m_listOpen = false;
    // The calendars the rows stand for, by id and label.
    QStringList m_rowKeys;

    TextLine* m_title;
    WrappingText* m_subtitle;
    QWidget* m_accountPart;
    TextLine* m_email;
    SettingsToggleRow* m_enabledRow;
    ListHeader* m_listHeader;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QList<CalendarRow*> m_rows;
    TextLine* m_counts;
    WrappingText* m_status;
    QWidget* m_lastSyncedRow;
    TextLine* m_lastSyncedTitle;
    TextLine* m_lastSyncedTime;
    MeetingSecondaryButton* m_sync;
    MeetingSecondaryButton* m_connect;
    MeetingSecondaryButton* m_disconnect;
    WrappingText* m_note;
};
