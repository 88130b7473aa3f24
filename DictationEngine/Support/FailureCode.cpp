/*
 * Produces the short failure codes the engine passes around. A FailureCode carries its own code,
 * other exceptions get one from their type or network reason, and backend error bodies get theirs
 * from their JSON.
 */
#include "DictationEngine/Support/FailureCode.h"

#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/NetworkError.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

// The UTF-8 copy is kept alongside the string so what() can return a pointer that lives as long as
// the exception.
FailureCode::FailureCode(QString code)
    : m_code(std::move(code))
    , m_utf8(m_code.toUtf8())
{
}

QString unqualifiedTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    // Falls back to the raw, still mangled name when demangling fails.
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());

    // Drop template arguments, then every enclosing scope.
    const qsizetype templateStart = name.indexOf(QLatin1Char('<'));
    // Template arguments go first so a "::" inside them is never taken as a scope:
    // "app::Box<ns::T>" becomes "app::Box", then "Box".
    if (templateStart > 0)
        name.truncate(templateStart);
    const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
    if (scope >= 0)
        name = name.mid(scope + 2);
    return name;
}

QString failureCode(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const FailureCode*>(&error))
        return failure->code();
    if (const auto* network = dynamic_cast<const NetworkError*>(&error))
        return QStringLiteral("network_") + QString::number(network->reason());
    return unqualifiedTypeName(typeid(error));
}

QString failureCode(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return failureCode(known);
    } catch (...) {
        // A thrown value that is not a std::exception still has a type the C++ ABI can name.
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            return unqualifiedTypeName(*type);
        return QStringLiteral("unknown");
    }
}

std::optional<QString> backendErrorCode(const QJsonObject& body)
{
    const auto error = Json::object(body, QStringLiteral("error"));
    if (!error)
        return std::nullopt;
    const auto code = Json::string(*error, QStringLiteral("code"));
    if (!code)
        return std::nullopt;
    const QString clean = Log::sanitize(*code);
    if (clean.isEmpty())
        return std::nullopt;
    return clean;
}
