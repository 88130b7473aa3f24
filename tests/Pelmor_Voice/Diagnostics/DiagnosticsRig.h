/*
 * Builds a diagnostics log over the harness's loopback backend and scheduler. Its trail root lies
 * under the harness folder, and crash reports go to a separate temporary folder. Tests call make
 * or makeBound before anything else, because the helpers that flush or read the trail go through
 * the diagnostics pointer. identifier and local are read by make, so set them first. local is read
 * through a lambda on each query, so changing it later also takes effect. scans counts finished
 * crash scans and is how tests wait for the launch scan.
 */
#pragma once

#include "../APIClientHarness.h"

#include "Pelmor_Voice/AnonymousHealthMonitor.h"
#include "Pelmor_Voice/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

// A diagnostics log over the loopback backend, a folder of its own for the trails and
// another for crash reports, in virtual time that starts at the real time (file dates).
struct DiagnosticsRig {
    DiagnosticsRig()
    {
        // Virtual time starts at the current real time in whole seconds, so report modification
        // times written by the tests compare with virtual now.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        api.h.scheduler.fakeClock().setWallClockBase(now);
    }

    Diagnostics& make()
    {
        diagnostics = std::make_unique<Diagnostics>(api.auth(), api.client(), api.h.scheduler, *api.h.defaults,
                                                    Diagnostics::Settings {
                                                        .root = root(),
                                                        .crashFolder = crashes.path(),
                                                        .displayName = QStringLiteral("Pelmor Roduv"),
                                                        .bundleIdentifier = identifier,
                                                        .localMode = [this] { return local; },
                                                    });
        // Each finished crash scan raises scans by one. makeBound and the crash tests wait for it
        // to reach 1.
        QObject::connect(diagnostics.get(), &Diagnostics::crashScanFinished, [this] { ++scans; });
        return *diagnostics;
    }
    // Signed in as "u1" and bound, with the launch's scan done.
    Diagnostics& makeBound()
    {
        api.startSignedIn();
        make().bindToSignedInUser();
        // EXPECT rather than ASSERT lets the method still return the log when the scan does not
        // finish in time.
        EXPECT_TRUE(api.h.spinUntil([this] { return scans == 1; }));
        // Flushing puts the lines recorded so far into the trail files before any test reads them.
        diagnostics->flushStorage();
        return *diagnostics;
    }

    QString root() const { return api.h.folder.path() + QStringLiteral("/Diagnostics"); }
    QString trailPath(const QString& folder) const { return root() + QLatin1Char('/') + folder + QStringLiteral("/breadcrumbs.jsonl"); }
    // Virtual now in seconds as a double, the same unit the crash marker and the report times use.
    double now() const { return double(api.h.scheduler.clock().now().toMSecsSinceEpoch()) / 1000.0; }

    QStringList fileLines(const QString& folder)
    {
        // Pending lines are flushed first. A missing trail file gives an empty list.
        diagnostics->flushStorage();
        QFile file(trailPath(folder));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // A trail ending in a line feed yields a final empty element.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QJsonObject parsed(const QString& line) { return QJsonDocument::fromJson(line.toUtf8()).object(); }

    APIClientHarness api;
    QTemporaryDir crashes;
    QString identifier = QStringLiteral("ca.pelmorable.pelmor-voice");
    bool local = false;
    int scans = 0;
    std::unique_ptr<Diagnostics> diagnostics;
};
