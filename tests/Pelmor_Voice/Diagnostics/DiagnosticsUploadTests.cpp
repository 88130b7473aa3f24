/*
 * Drives the diagnostics log against a recording backend. Recorded events go to api/events,
 * failures to api/reports, deliveries to api/history, and each binding's crash scan sends reports
 * newer than a per-user marker. Each test builds a rig and binds a signed-in user, which also runs
 * the crash scan once. It then records or uploads, and spins the harness event loop until the
 * expected requests have arrived before reading their bodies. The crash tests steer the scan
 * through the marker file and through report modification times given in virtual seconds.
 */
#include "DiagnosticsRig.h"

#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A request without the key gives an empty string, so the list still has one entry per request.
QStringList valuesOf(const QList<RecordedRequest>& requests, const QString& key)
{
    QStringList values;
    for (const RecordedRequest& request : requests)
        values.append(request.json().object().value(key).toString());
    return values;
}

QStringList eventNames(DiagnosticsRig& rig) { return valuesOf(rig.api.backend.requests(QStringLiteral("api/events")), QStringLiteral("name")); }

QList<QJsonObject> bodies(DiagnosticsRig& rig, const QString& route)
{
    QList<QJsonObject> result;
    for (const RecordedRequest& request : rig.api.backend.requests(route))
        result.append(request.json().object());
    return result;
}

// Spins the event loop until the route has at least count requests. Returns false if the harness
// gives up first.
bool waitForRequests(DiagnosticsRig& rig, const QString& route, int count)
{
    return rig.api.h.spinUntil([&] { return rig.api.backend.requests(route).size() >= count; });
}

TEST(DiagnosticsUploads, EventsGoUpAsRecordedWithoutTheTime)
{
    DiagnosticsRig rig;
    Diagnostics& log = rig.makeBound();
    // Binding already sends one event of its own, so the recorded event is the second request.
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/events"), 1));
    log.record(DiagnosticEvent(QStringLiteral("dictation_success"), QStringLiteral("t1"), 5.0));
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/events"), 2));

    const QList<RecordedRequest> events = rig.api.backend.requests(QStringLiteral("api/events"));
    EXPECT_EQ(events.at(1).method, QStringLiteral("POST"));
    EXPECT_EQ(APIClientHarness::bearer(events.at(1)), QStringLiteral("a1"));
    // The uploaded body equals the last trail line with its "at" field removed.
    QJsonObject line = DiagnosticsRig::parsed(log.lines().last());
    line.remove(QStringLiteral("at"));
    EXPECT_EQ(events.at(1).json().object(), line);
}

TEST(DiagnosticsUploads, LocalModeKeepsDictationEventsOnTheDevice)
{
    DiagnosticsRig rig;
    // Set before make. Local mode keeps dictation events and deliveries off the server.
    rig.local = true;
    Diagnostics& log = rig.makeBound();
    log.record(DiagnosticEvent(QStringLiteral("dictation_success")));
    log.record(DiagnosticEvent(QStringLiteral("dictation_fail"), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("x")));
    // Changing a setting records an event of its own; it shows up below as settings_change.
    rig.api.h.defaults->setBool(QStringLiteral("soundsEnabled"), false);
    log.record(DiagnosticEvent(QStringLiteral("client_error"), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("http_500")));
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/reports"), 1));
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/events"), 3));
    // A predicate that never holds just runs the event loop for 200 ms, so any stray upload would
    // arrive before the counts are taken.
    rig.api.h.spinUntil([] { return false; }, 200);

    // Each event goes up on its own request, so they may arrive in any order.
    QStringList uploaded = eventNames(rig);
    uploaded.sort();
    // Neither dictation event was uploaded. The launch, the setting change and the client error
    // were.
    EXPECT_EQ(uploaded, (QStringList {QStringLiteral("app_launch"), QStringLiteral("client_error"),
                                      QStringLiteral("settings_change")}));
    // The client error still becomes a report, with its code as the description. The failed
    // dictation produced no report in local mode.
    EXPECT_EQ(valuesOf(rig.api.backend.requests(QStringLiteral("api/reports")), QStringLiteral("description")),
              QStringList {QStringLiteral("http_500")});
    // Five lines: the launch, both dictation events, the setting change and the client error.
    EXPECT_EQ(log.lines().size(), 5); // every event is in the trail
}

TEST(DiagnosticsUploads, AutomaticErrorReports)
{
    DiagnosticsRig rig;
    Diagnostics& log = rig.makeBound();
    // A 150-character code must be used in full as a report's description.
    const QString longCode(150, QLatin1Char('c'));
    log.record(DiagnosticEvent(QStringLiteral("dictation_fail"), QStringLiteral("t9")));
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/reports"), 1));
    log.record(DiagnosticEvent(QStringLiteral("dictation_fail"), std::nullopt, std::nullopt, std::nullopt, longCode));
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/reports"), 2));

    const QList<QJsonObject> reports = bodies(rig, QStringLiteral("api/reports"));
    // A failed dictation with no code is described as dictation_failed. Its report carries the
    // turn id and trail lines mentioning that turn.
    EXPECT_EQ(reports.at(0).value("description").toString(), QStringLiteral("dictation_failed"));
    EXPECT_EQ(reports.at(0).value("kind").toString(), QStringLiteral("error"));
    EXPECT_EQ(reports.at(0).value("dictation_ids").toArray(), QJsonArray {QStringLiteral("t9")});
    EXPECT_TRUE(reports.at(0).value("logs").toString().contains(QStringLiteral("\"turn_id\":\"t9\"")));
    EXPECT_EQ(reports.at(0).value("metadata").toObject(), Diagnostics::clientMetadata());
    EXPECT_EQ(reports.at(1).value("description").toString(), longCode);
    // Each report gets an id of its own.
    EXPECT_NE(reports.at(0).value("id").toString(), reports.at(1).value("id").toString());
}

TEST(DiagnosticsUploads, AClientErrorIsReportedEvenWhenItsEventFailed)
{
    DiagnosticsRig rig;
    Diagnostics& log = rig.makeBound();
    // Every event upload now fails with a server error.
    rig.api.backend.answer(QStringLiteral("POST"), QStringLiteral("api/events"),
                           {AppBackendRoutes::failure(500, QStringLiteral("server_error"))});
    log.record(DiagnosticEvent(QStringLiteral("client_error"), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("decode")));
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/reports"), 1));
    EXPECT_EQ(valuesOf(rig.api.backend.requests(QStringLiteral("api/reports")), QStringLiteral("description")),
              QStringList {QStringLiteral("decode")});
}

TEST(DiagnosticsUploads, TheAnonymousTrailNeverUploads)
{
    DiagnosticsRig rig;
    // Signed in but never bound: only anonymous storage is prepared.
    rig.api.startSignedIn();
    Diagnostics& log = rig.make();
    log.prepareAnonymousStorage();
    log.record(DiagnosticEvent(QStringLiteral("client_error")));
    log.uploadDelivery(DeliveryRecord(QStringLiteral("t1"), QStringLiteral("hi"), DictationMode::english, std::nullopt,
                                      std::nullopt, QDateTime::currentDateTimeUtc(), DeliveryOutcome::pasted));
    rig.api.h.spinUntil([] { return false; }, 300);
    // No request of any kind went out, not even for the delivery.
    EXPECT_TRUE(rig.api.backend.allRequests().isEmpty());
    // Only the client error is in the trail; the delivery added no line.
    EXPECT_EQ(log.lines().size(), 1);
}

TEST(DiagnosticsUploads, Deliveries)
{
    DiagnosticsRig rig;
    Diagnostics& log = rig.makeBound();
    const QDateTime at = QDateTime::currentDateTimeUtc();
    // Of these four, only plain and pasted are expected on the server. The records with the
    // "diagnostic:" turn id and the secure field are not.
    DeliveryRecord diagnostic(QStringLiteral("diagnostic:1"), QStringLiteral("x"), DictationMode::english, std::nullopt,
                              std::nullopt, at, DeliveryOutcome::pasted);
    DeliveryRecord secure(QStringLiteral("t2"), QStringLiteral("hunter2"), DictationMode::english, std::nullopt,
                          QStringLiteral("org.example.Login"), at, DeliveryOutcome::pasted);
    secure.secureField = true;
    const DeliveryRecord plain(QStringLiteral("t3"), QStringLiteral("hello"), DictationMode::bilingual, QStringLiteral("Editor"),
                               std::nullopt, at, DeliveryOutcome::unconfirmed);
    const DeliveryRecord pasted(QStringLiteral("t4"), QStringLiteral("bye"), DictationMode::english, std::nullopt,
                                QStringLiteral("org.example.Mail"), at, DeliveryOutcome::pasted);
    for (const DeliveryRecord& record : {diagnostic, secure, plain, pasted})
        log.uploadDelivery(record);
    ASSERT_TRUE(waitForRequests(rig, QStringLiteral("api/history"), 2));
    // The extra spin leaves time for a third upload to show up if one were wrongly made.
    rig.api.h.spinUntil([] { return false; }, 200);

    // The two uploads run side by side: the server may take them in either order.
    QList<QJsonObject> history = bodies(rig, QStringLiteral("api/history"));
    ASSERT_EQ(history.size(), 2);
    std::sort(history.begin(), history.end(),
              [](const QJsonObject& a, const QJsonObject& b) { return a.value("id").toString() < b.value("id").toString(); });
    // plain has no bundle id, so "unknown" is sent. Its application name is not in the expected
    // body.
    QJsonObject expected = Diagnostics::clientMetadata();
    expected.insert("mode", "bilingual");
    expected.insert("app_bundle_id", "unknown");
    expected.insert("outcome", "unconfirmed");
    // id and turn_id both carry the turn id.
    EXPECT_EQ(history.at(0), (QJsonObject {{"id", "t3"}, {"turn_id", "t3"}, {"kind", "delivery"}, {"text", "hello"},
                                           {"metadata", expected}}));
    EXPECT_EQ(history.at(1).value("metadata").toObject().value("app_bundle_id").toString(), QStringLiteral("org.example.Mail"));
    EXPECT_EQ(history.at(1).value("metadata").toObject().value("outcome").toString(), QStringLiteral("pasted"));

    // With local mode on, a delivery that uploaded before sends nothing more.
    rig.local = true;
    log.uploadDelivery(pasted);
    rig.api.h.spinUntil([] { return false; }, 200);
    EXPECT_EQ(rig.api.backend.requests(QStringLiteral("api/history")).size(), 2);
}

// ---- crash reports

QByteArray reportOf(const QString& identifier, const QString& tag)
{
    // The header's tag makes each report's bytes, and so its id, distinct. The body carries the
    // identifier to match and a SEGV exception.
    return "{\"app_name\":\"Pelmor Roduv\",\"tag\":\"" + tag.toUtf8()
        + "\"}\n{\"bundleInfo\":{\"CFBundleIdentifier\":\"" + identifier.toUtf8()
        + "\"},\"exception\":{\"type\":\"SEGV_MAPERR\",\"signal\":\"SIGSEGV\"}}";
}

struct CrashRig : DiagnosticsRig {
    // The marker lives in the bound user's folder, u1.
    QString markerPath() const { return root() + QStringLiteral("/u1/crash-since"); }
    void writeMarker(double seconds) { writeFile(markerPath(), AnonymousHealthMonitor::markerText(seconds).toUtf8()); }
    // nullopt when no marker has been written. Otherwise the text is parsed in the health
    // monitor's format.
    std::optional<double> marker() const
    {
        QFile file(markerPath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return AnonymousHealthMonitor::parseMarker(file.readAll());
    }
    void writeReport(const QString& name, QByteArray bytes, double modified)
    {
        // The file is flushed before its time is set, because a later write would update the time
        // again. Seconds are converted to whole milliseconds.
        QFile file(crashes.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush();
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(qint64(modified * 1000), Qt::UTC),
                                     QFileDevice::FileModificationTime));
    }
    void bindAndScan()
    {
        api.startSignedIn();
        make().bindToSignedInUser();
        // Waits for the launch scan and flushes, so the marker on disk is final.
        ASSERT_TRUE(api.h.spinUntil([this] { return scans == 1; }));
        diagnostics->flushStorage();
    }
    QStringList crashLogs() { return valuesOf(api.backend.requests(QStringLiteral("api/reports")), QStringLiteral("logs")); }
};

TEST(DiagnosticsCrashReports, TheFirstBindingStartsTheClockAndSendsNothing)
{
    CrashRig rig;
    // With no marker, the first binding sets the marker to now and sends nothing, even though this
    // report is only a minute old.
    rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), reportOf(rig.identifier, "a"), rig.now() - 60);
    rig.bindAndScan();
    EXPECT_TRUE(rig.api.backend.requests(QStringLiteral("api/reports")).isEmpty());
    EXPECT_EQ(rig.marker(), rig.now());
}

TEST(DiagnosticsCrashReports, AMarkerThatIsNotANumberStartsAgain)
{
    CrashRig rig;
    // A marker that does not parse is treated as if none existed.
    DiagnosticsRig::writeFile(rig.markerPath(), "soon");
    rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), reportOf(rig.identifier, "a"), rig.now() - 60);
    rig.bindAndScan();
    EXPECT_TRUE(rig.api.backend.requests(QStringLiteral("api/reports")).isEmpty());
    EXPECT_EQ(rig.marker(), rig.now());
}

TEST(DiagnosticsCrashReports, SendsTheTenGreatestNamesInOrderAndMovesTheMarker)
{
    CrashRig rig;
    const double since = rig.now() - 3600;
    rig.writeMarker(since);
    // The marker is an hour back. Twelve reports, named 00 to 11, are modified 10 to 21 seconds
    // after it.
    for (int i = 0; i < 12; ++i)
        rig.writeReport(QStringLiteral("Pelmor Roduv-%1.ips").arg(i, 2, 10, QLatin1Char('0')),
                        reportOf(rig.identifier, QString::number(i)), since + 10 + i);
    // These are skipped: one has the wrong prefix, the other the wrong extension.
    rig.writeReport(QStringLiteral("Other-99.ips"), reportOf(rig.identifier, "o"), since + 100);
    rig.writeReport(QStringLiteral("Pelmor Roduv-99.txt"), reportOf(rig.identifier, "t"), since + 100);
    rig.bindAndScan();

    const QList<QJsonObject> reports = bodies(rig, QStringLiteral("api/reports"));
    // The ten greatest names, 02 to 11, are sent in ascending order, so the first request is
    // report 02.
    ASSERT_EQ(reports.size(), 10);
    QFile first(rig.crashes.filePath(QStringLiteral("Pelmor Roduv-02.ips")));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(reports.at(0).value("id").toString(), Diagnostics::crashReportID(first.readAll()));
    EXPECT_EQ(reports.at(0).value("kind").toString(), QStringLiteral("crash"));
    EXPECT_EQ(reports.at(0).value("description").toString(), QStringLiteral("Linux crash report"));
    EXPECT_TRUE(reports.at(0).value("logs").toString().contains(QStringLiteral("signal=SIGSEGV")));
    // The marker moves to the newest sent report's time: since + 10 + 11 = since + 21.
    EXPECT_EQ(rig.marker(), since + 21);
}

struct SkippedCrash {
    const char* name;
    double age; // seconds before now; negative: relative to the marker
    qsizetype size;
    bool sent;
};

class DiagnosticsCrashSkips : public testing::TestWithParam<SkippedCrash> {};

TEST_P(DiagnosticsCrashSkips, OnlyNewSmallReportsOfOursAreSent)
{
    const SkippedCrash c = GetParam();
    CrashRig rig;
    // The marker is eight days back, so a report 7 days and 1 second old is after it yet still too
    // old to send.
    const double since = rig.now() - 8 * 86400.0;
    // A negative age puts the marker and the report at the same instant, an hour ago. A report not
    // newer than the marker is skipped.
    rig.writeMarker(c.age < 0 ? rig.now() - 3600 : since);
    const double modified = c.age < 0 ? rig.now() - 3600 : rig.now() - c.age;
    QByteArray bytes = reportOf(rig.identifier, "x");
    // Trailing spaces pad the report to exactly size bytes; spaces after the body object are plain
    // JSON whitespace.
    bytes.append(QByteArray(c.size - bytes.size(), ' '));
    rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), bytes, modified);
    rig.bindAndScan();
    EXPECT_EQ(rig.api.backend.requests(QStringLiteral("api/reports")).size(), c.sent ? 1 : 0);
}

// Together, the last two cases place the size limit at 2,000,000 bytes: one byte less is sent.
INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticsCrashSkips,
                         testing::Values(SkippedCrash {"AtTheMarker", -1, 1000, false},
                                         SkippedCrash {"OlderThanSevenDays", 7 * 86400.0 + 1, 1000, false},
                                         SkippedCrash {"TwoMillionBytes", 60, 2'000'000, false},
                                         SkippedCrash {"JustUnderTwoMillion", 60, 1'999'999, true}),
                         [](const testing::TestParamInfo<SkippedCrash>& info) { return std::string(info.param.name); });

TEST(DiagnosticsCrashReports, AnotherApplicationsReportIsSkipped)
{
    CrashRig rig;
    rig.writeMarker(rig.now() - 3600);
    // A report with another identifier is skipped even though its name, age and size qualify.
    rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), reportOf(QStringLiteral("org.example.other"), "x"), rig.now() - 60);
    rig.bindAndScan();
    EXPECT_TRUE(rig.api.backend.requests(QStringLiteral("api/reports")).isEmpty());
}

TEST(DiagnosticsCrashReports, AFailedUploadEndsThePassAndKeepsTheMarker)
{
    CrashRig rig;
    const double since = rig.now() - 3600;
    rig.writeMarker(since);
    rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), reportOf(rig.identifier, "1"), since + 10);
    rig.writeReport(QStringLiteral("Pelmor Roduv-2.ips"), reportOf(rig.identifier, "2"), since + 20);
    // Every report upload now fails with a server error.
    rig.api.backend.answer(QStringLiteral("POST"), QStringLiteral("api/reports"),
                           {AppBackendRoutes::failure(500, QStringLiteral("server_error"))});
    rig.bindAndScan();
    // Only the first report was tried. The marker stays put, so both reports remain newer than it
    // for a later scan.
    EXPECT_EQ(rig.api.backend.requests(QStringLiteral("api/reports")).size(), 1);
    EXPECT_EQ(rig.marker(), since);
}

TEST(DiagnosticsCrashReports, SignOutDuringTheScanEndsThePass)
{
    CrashRig rig;
    const double since = rig.now() - 3600;
    rig.writeMarker(since);
    rig.writeReport(QStringLiteral("Pelmor Roduv-1.ips"), reportOf(rig.identifier, "1"), since + 10);
    rig.writeReport(QStringLiteral("Pelmor Roduv-2.ips"), reportOf(rig.identifier, "2"), since + 20);
    rig.api.startSignedIn();
    Diagnostics& log = rig.make();
    // The first report's answer resets the log, as sign-out does.
    rig.api.backend.answer(QStringLiteral("POST"), QStringLiteral("api/reports"), [&log](const RecordedRequest&) {
        // Queued so the reset runs after this answer is handled, in the middle of the scan.
        QMetaObject::invokeMethod(&log, [&log] { log.reset(); }, Qt::QueuedConnection);
        return ScriptedResponse::json(200, AppBackendRoutes::ok());
    });
    log.bindToSignedInUser();
    ASSERT_TRUE(rig.api.h.spinUntil([&rig] { return rig.scans == 1; }));
    log.flushStorage();
    // The second report was never sent, and the marker was not moved.
    EXPECT_EQ(rig.api.backend.requests(QStringLiteral("api/reports")).size(), 1);
    EXPECT_EQ(rig.marker(), since);
}

} // namespace
