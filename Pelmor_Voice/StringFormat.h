#pragma once

#include <QList>
#include <QString>

#include <concepts>
#include <variant>

// One argument of a localised text: a whole number, a floating-point number or a text.
// Only these convert, so a call site cannot hand the formatter something it would
// misread; the table's placeholder is checked against the argument when formatting.
class FormatArgument {
public:
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    FormatArgument(T number) : m_value(qint64(number))
    {
    }
    template <std::floating_point T>
    FormatArgument(T number) : m_value(double(number))
    {
    }
    FormatArgument(const QString& text) : m_value(text) {}
    FormatArgument(const char* text) : m_value(QString::fromUtf8(text)) {}

    using Value = std::variant<qint64, double, QString>;
    const Value& value() const { return m_value; }

private:
    Value m_value;
};

// printf-style formatting of a text from a string table, without a locale (numbers in
// the POSIX form, "%%" gives "%").
//
// Placeholders: %d %i %u %x %X %o %c for whole numbers, %f %F %e %E %g %G for
// floating-point numbers, %@ and %s for texts; flags, width, precision and length
// modifiers as printf has them; "%1$@" picks an argument by position so a translation
// can reorder them. A table is outside data, so nothing in it can crash the formatter:
// a whole number given to a floating-point placeholder is widened, any other mismatch
// shows the argument in its plain form, and a placeholder without an argument or one
// the formatter does not know stays in the text as written.
class StringFormat {
public:
    StringFormat() = delete;

    static QString apply(const QString& format, const QList<FormatArgument>& arguments);
};
