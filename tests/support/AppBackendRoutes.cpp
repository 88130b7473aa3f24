/*
 * Gives every route the application's client calls a default answer on the shared BackendRoutes
 * machinery, and supplies static builders for reply bodies plus a redirect answer. The constructor
 * installs one success answer per method and path. Two routes instead build their answer from the
 * request body: the card PUT and the recording POST. The public `answer` overloads forward to the
 * protected `install`, so a test can replace any route's script afterwards. `allRequests` filters
 * the server's whole request log down to this backend's API routes.
 */
#include "support/AppBackendRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>

AppBackendRoutes::AppBackendRoutes(LoopbackServer& server, QString basePath)
    : BackendRoutes(server, std::move(basePath))
{
    // Wraps a body into a one-answer script; since the last answer repeats, every call to the
    // route gets it.
    const auto json = [](const QJsonObject& body) { return QList<ScriptedResponse>{ScriptedResponse::json(200, body)}; };
    answer(QStringLiteral("GET"), QStringLiteral("api/voice"), json(voiceSummary()));
    answer(QStringLiteral("POST"), QStringLiteral("api/voice/refresh"), json(voiceRefresh()));
    // The stored card echoes the text that was sent.
    answer(QStringLiteral("PUT"), QStringLiteral("api/voice/*"), [](const RecordedRequest& request) {
        // A body without a string "text" field yields a card with empty text.
        const QString text = request.json().object().value(QStringLiteral("text")).toString();
        return ScriptedResponse::json(200, QJsonObject{{"card", voiceCard(text)}});
    });
    answer(QStringLiteral("DELETE"), QStringLiteral("api/voice/*"), json(ok()));
    answer(QStringLiteral("POST"), QStringLiteral("api/connections/*"),
           json(link(QStringLiteral("https://accounts.example.com/authorize?state=s1"))));
    answer(QStringLiteral("DELETE"), QStringLiteral("api/connections/*"), json(ok()));
    answer(QStringLiteral("GET"), QStringLiteral("api/vocab"), json(vocabList()));
    answer(QStringLiteral("PATCH"), QStringLiteral("api/vocab"), json(ok()));
    answer(QStringLiteral("POST"), QStringLiteral("api/vocab/import"), json(importStats(120, 30, 12)));
    // An empty page without next_before: no recordings and no further page.
    answer(QStringLiteral("GET"), QStringLiteral("api/watch/recordings"), json(watchPage({})));
    answer(QStringLiteral("GET"), QStringLiteral("api/watch/recordings/*"), json(QJsonObject{}));
    // A stored match comes back as it was sent.
    answer(QStringLiteral("POST"), QStringLiteral("api/watch/recordings/*"), [](const RecordedRequest& request) {
        // If the request has no calendar_match, the value is undefined, and inserting undefined
        // leaves the key out, so the reply is an empty object.
        return ScriptedResponse::json(
            200, QJsonObject{{"calendar_match", request.json().object().value(QStringLiteral("calendar_match"))}});
    });
    // Diagnostics: events, error and crash reports, delivered transcripts.
    answer(QStringLiteral("POST"), QStringLiteral("api/events"), json(ok()));
    answer(QStringLiteral("POST"), QStringLiteral("api/reports"), json(ok()));
    answer(QStringLiteral("POST"), QStringLiteral("api/history"), json(ok()));
}

QList<RecordedRequest> AppBackendRoutes::allRequests() const
{
    QList<RecordedRequest> ours;
    // With the default base path the prefix is "/v1/api/"; requests under its "auth/" part are
    // excluded, and the server's order is kept.
    const QString prefix = basePath() + QStringLiteral("/api/");
    for (const RecordedRequest& request : server().requests()) {
        if (request.path.startsWith(prefix) && !request.path.startsWith(prefix + QStringLiteral("auth/")))
            ours.append(request);
    }
    return ours;
}

void AppBackendRoutes::answer(const QString& method, const QString& relative, const QList<ScriptedResponse>& answers)
{
    // Installing again on the same method and path replaces the earlier script.
    install(method, relative, answers);
}

void AppBackendRoutes::answer(const QString& method, const QString& relative,
                              std::function<ScriptedResponse(const RecordedRequest&)> choose)
{
    install(method, relative, std::move(choose));
}

// ---- reply bodies

QJsonObject AppBackendRoutes::voiceCard(const QString& text)
{
    // A fixed generated_at lets tests compare whole cards.
    return QJsonObject{{"text", text}, {"generated_at", "2026-03-01T09:00:00Z"}};
}

QJsonObject AppBackendRoutes::voiceSummary()
{
    // A null "ko" stands for a card kind with no card yet.
    return QJsonObject{
        {"cards", QJsonObject{{"ko", QJsonValue::Null}, {"en", voiceCard(QStringLiteral("Short, direct sentences."))}}},
        {"connections", QJsonObject{{"gmail", QJsonObject{{"status", "active"}, {"account_label", "ada@example.com"}}},
                                    {"slack", QJsonObject{{"status", "not_connected"}}}}},
    };
}

QJsonObject AppBackendRoutes::voiceRefresh()
{
    return QJsonObject{
        {"cards", QJsonObject{{"ko", voiceCard(QStringLiteral("짧고 분명하게."))},
                              {"en", voiceCard(QStringLiteral("Short, direct sentences."))}}},
        {"stats", QJsonObject{{"gmail_messages", 120}, {"slack_messages", 40}, {"en_samples", 30}, {"ko_samples", 12}}},
    };
}

QJsonObject AppBackendRoutes::vocabList()
{
    // One enabled hint term, so the stats report total 1, hints 1 and replacements 0.
    const QJsonObject entry{{"term", "Pelmor"}, {"type", "name"},     {"count", 12},    {"sources", QJsonArray{"gmail"}},
                            {"enabled", true},  {"manual", false},    {"hint", true},   {"variants", QJsonArray{"pelmor"}}};
    return QJsonObject{{"terms", QJsonArray{entry}},
                       {"stats", QJsonObject{{"total", 1}, {"hints", 1}, {"replacements", 0}}}};
}

QJsonObject AppBackendRoutes::ok(bool value)
{
    return QJsonObject{{"ok", value}};
}

QJsonObject AppBackendRoutes::link(const QString& redirectURL, const QString& connectionID)
{
    return QJsonObject{{"redirect_url", redirectURL}, {"connection_id", connectionID}};
}

QJsonObject AppBackendRoutes::importStats(qint64 messages, qint64 candidates, qint64 terms)
{
    return QJsonObject{{"stats", QJsonObject{{"messages", messages}, {"candidates", candidates}, {"terms", terms}}}};
}

QJsonObject AppBackendRoutes::watchRecording(const QString& id, const QString& status)
{
    // recorded_at to ended_at spans 1800 s, while duration_seconds is 1800.5. The offset of 540
    // minutes is nine hours, matching the time zone.
    return QJsonObject{{"id", id},
                       {"source_device", "watch"},
                       {"recorded_at", "2026-03-01T09:00:00Z"},
                       {"ended_at", "2026-03-01T09:30:00Z"},
                       {"time_zone", "Asia/Seoul"},
                       {"utc_offset_minutes", 540},
                       {"duration_seconds", 1800.5},
                       {"status", status},
                       {"chunk_count", 4}};
}

QJsonObject AppBackendRoutes::watchPage(const QStringList& ids, const std::optional<QString>& nextBefore)
{
    QJsonArray recordings;
    // Each id becomes a recording with the default status "ready".
    for (const QString& id : ids)
        recordings.append(watchRecording(id));
    QJsonObject page{{"recordings", recordings}};
    // next_before is only present when given; without it the page reads as the last one.
    if (nextBefore)
        page.insert("next_before", *nextBefore);
    return page;
}

QJsonObject AppBackendRoutes::calendarMatch(const std::optional<QString>& intervalSource)
{
    // overlap_seconds 1800 covers the event's whole 30 minutes.
    const QJsonObject event{{"calendar_id", "primary"},
                            {"event_id", "e1"},
                            {"title", "Weekly sync"},
                            {"attendees", QJsonArray{QJsonObject{{"email", "ada@example.com"}}}},
                            {"started_at", "2026-03-01T09:00:00Z"},
                            {"ended_at", "2026-03-01T09:30:00Z"},
                            {"overlap_seconds", 1800}};
    QJsonObject match{{"status", "matched"},
                      {"matched_at", "2026-03-01T10:00:00Z"},
                      {"method", "time_overlap_v1"},
                      {"events", QJsonArray{event}}};
    // interval_source is left out entirely when none is given.
    if (intervalSource)
        match.insert("interval_source", *intervalSource);
    return match;
}

// ---- answers

ScriptedResponse AppBackendRoutes::redirect(int status, const QUrl& location)
{
    // The Location header carries the URL in encoded form, next to a short text body.
    return ScriptedResponse::text(status, "moved\n").withHeader("Location", location.toEncoded());
}
