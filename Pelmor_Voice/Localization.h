#pragma once

#include "Pelmor_Voice/StringFormat.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Defaults;

// The interface language and the lookup of every visible text by its dotted key.
//
// Two languages, "en" and "ko", chosen by the user setting "uiLanguage" ("system", "en"
// or "ko"; absent means "system"). The string tables are JSON objects of key to text,
// "en.json" and "ko.json" in the application's resources (":/strings"). Lookups may run
// on any thread; one lock guards the table cache and the fallback table's language.
class Localization {
public:
    Localization() = delete;

    static QString settingKey() { return QStringLiteral("uiLanguage"); }

    // "en" or "ko", from the setting (read on every call) and, for "system", the
    // user's preferred languages.
    static QString currentUILanguageCode();

    // Stores the choice; lookups use it from the next call on. On the main thread,
    // later, the language observer bumps its revision and announces the change.
    static void setUILanguage(const QString& language);

    // The text of `key` in the current language, formatted with `arguments` when there are
    // any (a text looked up without arguments is returned as written, "%" and all). A key that
    // no table holds gives the key itself.
    static QString lookup(const QString& key, const QList<FormatArgument>& arguments = {});

    // The language code for a setting value and a list of preferred languages (pure):
    // "system" takes the first preferred language that is English or Korean, else "en";
    // any value then gives "ko" exactly when it begins with "ko" (so "ko-KR" is Korean and
    // "KO" is not).
    static QString languageCode(const QString& setting, const QStringList& preferredLanguages);

    // Where lookups read from; for tests. Null restores the default of each.
    static void setDefaults(Defaults* defaults);                                 // default: Defaults::standard()
    static void setPreferredLanguagesSource(std::function<QStringList()> source); // default: the system locale's
    static void setTableFolder(const QString& folder);                           // default: ":/strings"
    // Forgets every loaded table and the fallback language; for tests.
    static void resetCaches();

private:
    static std::optional<QHash<QString, QString>> table(const QString& code);
    static QString fallbackLanguage();
};

// The lookup every view and menu uses: localized("hud.done"), localized("hud.processing.elapsed", 3).
inline QString localized(const QString& key)
{
    return Localization::lookup(key);
}

template <typename... Arguments>
    requires(sizeof...(Arguments) > 0)
QString localized(const QString& key, const Arguments&... arguments)
{
    return Localization::lookup(key, QList<FormatArgument>{FormatArgument(arguments)...});
}

inline QString currentUILanguageCode()
{
    return Localization::currentUILanguageCode();
}

inline void setUILanguage(const QString& language)
{
    Localization::setUILanguage(language);
}
