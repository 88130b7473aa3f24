#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// An X server of the test's own (Xvfb on a display it picks itself). Input tests send
// XTest keys and clicks, grab buttons and keys and move the focus: on the shared
// display of a parallel test run they would reach, and be disturbed by, every other
// test's input. Tests use it only where the run has a desktop (DISPLAY set, as
// scripts/test does), so a run without X skips them.
class PrivateXServer {
public:
    PrivateXServer() = default;
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // False, with the reason, when the run has no desktop or Xvfb cannot start.
    bool start(QString* whyNot);
    // ":<n>".
    const QByteArray& displayName() const { return m_displayName; }

private:
    QProcess m_server;
    QByteArray m_displayName;
};
