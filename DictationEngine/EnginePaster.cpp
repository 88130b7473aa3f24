#include "DictationEngine/EnginePaster.h"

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
