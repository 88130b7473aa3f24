#pragma once

#include "Platform/Log.h"

// Trace lines of the tidy shortcuts and the clipboard tidy go to the process log
// under one category.
inline Logger tidyLog()
{
    return Logger(QStringLiteral("tidy"));
}
