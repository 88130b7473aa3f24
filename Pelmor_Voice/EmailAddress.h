#pragma once

#include <QString>

// Whether `text` looks enough like an e-mail address to send: one at sign, a local part
// and a dotted domain whose last label has two characters or more, no space inside, and
// fewer than 255 characters once trimmed (all counted as the user sees characters).
// Surrounding white space is allowed; case is not checked. Pure; any thread.
bool isValidEmail(const QString& text);
