// Formatting of localised texts with their arguments.
#include "ShellTestSupport.h"

#include "Pelmor_Voice/StringFormat.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

namespace {

struct Case {
    const char* format;
    QList<FormatArgument> arguments;
    const char* expected;
};

} // namespace

TEST(StringFormat, FormatsEachPlaceholderKind)
{
    const Case cases[] = {
        {"%d seconds", {3}, "3 seconds"},
        {"%d%%", {50}, "50%"},
        {"%ld and %lld", {-7, 9'000'000'000LL}, "-7 and 9000000000"},
        {"%u", {42u}, "42"},
        {"%03d", {7}, "007"},
        {"%x/%X/%o", {255, 255, 8}, "ff/FF/10"},
        {"%.2f", {3.14159}, "3.14"},
        {"%f", {1.5}, "1.500000"},
        {"%g", {0.5}, "0.5"},
        {"Updated to %@", {"1.4.2"}, "Updated to 1.4.2"},
        {"%s!", {QStringLiteral("한글")}, "한글!"},
        {"%c", {0xD55C}, "한"},
        {"%-5s|", {"ab"}, "ab   |"},
        {"%2$@ then %1$@", {"first", "second"}, "second then first"},
        {"%1$d%% of %1$d", {40}, "40% of 40"},
        {"no placeholders", {1}, "no placeholders"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringFormat::apply(QString::fromUtf8(c.format), c.arguments), QString::fromUtf8(c.expected)) << c.format;
}

TEST(StringFormat, ABadPlaceholderInATableNeverCrashesAndKeepsTheArgumentVisible)
{
    const Case cases[] = {
        // A mismatch shows the argument in its plain form.
        {"%d seconds", {"three"}, "three seconds"},
        {"%d", {2.5}, "2.5"},
        {"%x", {"text"}, "text"},
        {"%@", {12}, "12"},
        {"%@", {0.25}, "0.25"},
        // A whole number given to a floating-point placeholder is widened.
        {"%.1f", {2}, "2.0"},
        // No argument left: the placeholder stays as written.
        {"%d and %d", {1}, "1 and %d"},
        {"%3$@", {"a"}, "%3$@"},
        // Not a placeholder the formatter knows: kept literally.
        {"%n", {1}, "%n"},
        {"%*d", {5}, "%*d"},
        {"100%", {1}, "100%"},
        {"%", {1}, "%"},
        {"50%! %d", {3}, "50%! 3"},
        {"% d", {3}, " 3"}, // printf's space flag, not a literal
        // An absurd width is not honoured.
        {"%999999999d", {1}, "%999999999d"},
        {"%c", {-1}, "-1"},
        {"%c", {0xD800}, "55296"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringFormat::apply(QString::fromUtf8(c.format), c.arguments), QString::fromUtf8(c.expected)) << c.format;
}

TEST(StringFormat, NumbersUseThePosixFormWhateverTheProcessLocale)
{
    const QLocale saved;
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may be missing; then the check is weaker but still valid

    EXPECT_EQ(StringFormat::apply(QStringLiteral("%.2f|%d"), {1234.5, 1234567}), QStringLiteral("1234.50|1234567"));
    EXPECT_EQ(StringFormat::apply(QStringLiteral("%'d"), {1234567}), QStringLiteral("1234567"));

    std::setlocale(LC_ALL, savedC.c_str());
    QLocale::setDefault(saved);
}
