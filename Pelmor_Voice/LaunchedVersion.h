#pragma once

#include <QString>

#include <optional>

class Defaults;

// The version and build that ran last, so the first launch after an update can be told
// apart and announced (the HUD's updated state and the menu's What's New item).
namespace LaunchedVersion {

inline QString versionKey() { return QStringLiteral("lastLaunchedAppVersion"); }
inline QString buildKey() { return QStringLiteral("lastLaunchedAppBuild"); }

} // namespace LaunchedVersion

// Stores the running `version` and `build` and answers the version to announce as newly
// updated, or nothing. Without a record of an earlier launch, a version is announced only
// when onboarding was completed and `updaterLaunchedBefore` (the updater's own
// has-launched-before flag, as it was before this launch) is set. An empty `version`
// stores nothing.
std::optional<QString> recordLaunchedVersion(const QString& version, const QString& build, bool onboardingCompleted,
                                             bool updaterLaunchedBefore, Defaults& defaults);
