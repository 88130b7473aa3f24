#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A PulseAudio server of the test's own, with a null sink "mic" whose monitor is the
// default source. Tests that change the default source or remove sources use it, so
// they never disturb the shared server other tests record from.
class PrivatePulseServer {
public:
    PrivatePulseServer() = default;
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // False, with the reason, when pulseaudio is missing or does not answer.
    bool start(QString* whyNot);
    // The address for libpulse ("unix:/…/native").
    QString address() const { return m_address; }

    // Runs pactl against this server; false when it fails.
    bool pactl(const QStringList& arguments, QString* output = nullptr) const;
    // Adds a null sink with the given rate and channels; its monitor is "<name>.monitor".
    bool addNullSink(const QString& name, int rate, int channels, QString* moduleIndex = nullptr) const;

    // Plays `file` into the "mic" sink, as if spoken into the microphone, and waits up to 10 s
    // for the end with the event loop running; false when paplay did not start.
    bool playIntoMic(const QString& file) const;

    // Whether the shared test server (scripts/test) answers.
    static bool sharedServerAnswers();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QProcess m_daemon;
    QString m_address;
};
