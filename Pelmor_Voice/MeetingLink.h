#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The first video-call link in a free text (an event's link, location and notes): an
// https link, in reading order, whose host is one of the known video-call services or a
// subdomain of one, and whose path has at least two characters. Nothing when no link
// qualifies; never fails.
std::optional<QUrl> meetingLink(const QString& text);

// The hosts of the video-call services whose links count as meeting links, lower case.
const QStringList& videoCallHosts();
