/*
 * Provides the paster's default for a known application, which captures the frontmost target
 * afresh, and the log word of each check outcome.
 */
#include "DictationEngine/EnginePaster.h"

QCoro::Task<EnginePaster::Target> EnginePaster::captureTargetOf(std::optional<RunningApplication>)
{
    co_return co_await captureTarget();
}

QString checkName(EnginePaster::Check check)
{
    switch (check) {
    case EnginePaster::Check::confirmed:
        return QStringLiteral("confirmed");
    case EnginePaster::Check::unconfirmed:
        return QStringLiteral("unconfirmed");
    case EnginePaster::Check::failed:
        return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
    return {};
}
