#include "Pelmor_Voice/Localization.h"

#include "Pelmor_Voice/UILanguageObserver.h"
#include "Platform/Defaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kKorean = QStringLiteral("ko");
const QString kSystem = QStringLiteral("system");

struct State {
    // One lock for everything below; never held while another lock of ours is taken.
    QMutex lock;
    QHash<QString, QHash<QString, QString>> tables; // loaded tables, never replaced
    std::optional<QString> fallbackLanguage;        // emptied by every switch
    QString folder = QStringLiteral(":/strings");
    Defaults* defaults = nullptr;
    std::function<QStringList()> preferredLanguages;
};

State& state()
{
    static State* const s = new State(); // lookups may still run while the process ends
    return *s;
}

Defaults& settings()
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    return s.defaults ? *s.defaults : Defaults::standard();
}

QStringList preferredLanguages()
{
    State& s = state();
    std::function<QStringList()> source;
    {
        QMutexLocker locker(&s.lock);
        source = s.preferredLanguages;
    }
    return source ? source() : QLocale::system().uiLanguages();
}

QString tableFile(const QString& folder, const QString& code)
{
    return folder + u'/' + code + QStringLiteral(".json");
}

// The primary language subtag of "ko-KR", "ko_KR.UTF-8" or "en", lower-cased.
QString primaryLanguage(const QString& tag)
{
    qsizetype end = 0;
    while (end < tag.size() && tag[end].isLetter())
        ++end;
    return tag.left(end).toLower();
}

} // namespace

QString Localization::languageCode(const QString& setting, const QStringList& preferredLanguages)
{
    QString chosen = setting;
    if (setting == kSystem) {
        chosen = kEnglish; // no preferred language we have: the development language
        for (const QString& language : preferredLanguages) {
            const QString primary = primaryLanguage(language);
            if (primary == kEnglish || primary == kKorean) {
                chosen = primary;
                break;
            }
        }
    }
    return chosen.startsWith(kKorean) ? kKorean : kEnglish;
}

QString Localization::currentUILanguageCode()
{
    const QString setting = settings().stringValue(settingKey(), kSystem);
    if (setting != kSystem)
        return languageCode(setting, {});
    return languageCode(setting, preferredLanguages());
}

void Localization::setUILanguage(const QString& language)
{
    settings().setString(settingKey(), language);
    {
        State& s = state();
        QMutexLocker locker(&s.lock);
        s.fallbackLanguage.reset();
    }
    // Views and menus hear of it later, on the main thread; lookups use it already.
    UILanguageObserver* observer = &UILanguageObserver::shared();
    QMetaObject::invokeMethod(observer, [observer] { observer->announceChange(); }, Qt::QueuedConnection);
}

std::optional<QHash<QString, QString>> Localization::table(const QString& code)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    if (const auto cached = s.tables.constFind(code); cached != s.tables.constEnd())
        return *cached;

    // Read while holding the lock so two threads never load the same table at once.
    QFile file(tableFile(s.folder, code));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QHash<QString, QString> texts;
    const QJsonObject object = document.object();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        if (!entry.value().isString())
            return std::nullopt; // not a table of texts: the next lookup tries again
        texts.insert(entry.key(), entry.value().toString());
    }
    s.tables.insert(code, texts);
    return texts;
}

QString Localization::fallbackLanguage()
{
    State& s = state();
    QString folder;
    {
        QMutexLocker locker(&s.lock);
        if (s.fallbackLanguage)
            return *s.fallbackLanguage;
        folder = s.folder;
    }
    // The current language's table when it exists, else the development language's.
    QString code = currentUILanguageCode();
    if (!QFile::exists(tableFile(folder, code)))
        code = kEnglish;
    QMutexLocker locker(&s.lock);
    if (!s.fallbackLanguage)
        s.fallbackLanguage = code;
    return *s.fallbackLanguage;
}

QString Localization::lookup(const QString& key, const QList<FormatArgument>& arguments)
{
    QString text;
    const std::optional<QHash<QString, QString>> current = table(currentUILanguageCode());
    if (current && !current->isEmpty() && current->contains(key)) {
        text = current->value(key); // an empty text is a text
    } else {
        const std::optional<QHash<QString, QString>> fallback = table(fallbackLanguage());
        text = fallback ? fallback->value(key, key) : key;
    }
    if (arguments.isEmpty())
        return text;
    return StringFormat::apply(text, arguments);
}

void Localization::setDefaults(Defaults* defaults)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    s.defaults = defaults;
}

void Localization::setPreferredLanguagesSource(std::function<QStringList()> source)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    s.preferredLanguages = std::move(source);
}

void Localization::setTableFolder(const QString& folder)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    s.folder = folder.isEmpty() ? QStringLiteral(":/strings") : folder;
}

void Localization::resetCaches()
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    s.tables.clear();
    s.fallbackLanguage.reset();
}
