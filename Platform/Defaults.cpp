/*
 * Keeps typed settings in memory and saves them as one JSON file from a background writer thread.
 * Readers and setters take the mutex in a shared State; each change bumps a revision and wakes the
 * writer, which copies the values, writes them outside the lock and records which revision it
 * finished. flush waits until the written revision catches up, and the destructor stops the writer
 * only after pending work is written. Loading happens once, in the constructor; a damaged file is
 * set aside and the store starts empty.
 */
#include "Platform/Defaults.h"

#include "Platform/AppPaths.h"
#include "Platform/Json.h"
#include "Platform/Log.h"
#include "Platform/PrivateFiles.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>

#include <cmath>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>

// Shared with the writer thread, which may finish its last write after the store is gone.
struct Defaults::State {
    QString path;
    std::mutex mutex;
    std::condition_variable workArrived;
    std::condition_variable writeFinished;
    QHash<QString, Value> values;
    quint64 revision = 0;        // bumped by every change
    quint64 writtenRevision = 0; // revision of the last finished write attempt
    // Starts true, so a store with no change yet flushes as a success without writing.
    bool lastWriteSucceeded = true;
    // Set only by the destructor; the writer then exits once nothing is pending.
    bool stopping = false;
    // True only when load set a damaged file aside; read through startedFromCorruptFile().
    bool startedFromCorruptFile = false;
};

namespace {

const Logger& settingsLog()
{
    static const Logger logger(QStringLiteral("settings"));
    return logger;
}

// The names used in the file, in the order of Defaults::Type.
const char* const typeNames[] = {"bool", "integer", "double", "string", "data", "date", "stringList", "dictionary", "array"};

// Settings are small; a file far larger is damaged and is kept aside unread.
constexpr qint64 maxSettingsFileBytes = 16 * 1024 * 1024;

// The file is {"values": {key: {"type": name, "value": encoded}}}.
constexpr QLatin1String typeKey("type");
constexpr QLatin1String valueKey("value");
constexpr QLatin1String valuesKey("values");

// Lets setValue skip unchanged values; NaN never equals itself under ==, so two NaNs count as
// equal here, otherwise setting NaN again would rewrite the file each time.
bool sameValue(const Defaults::Value& a, const Defaults::Value& b)
{
    if (a.index() != b.index())
        return false;
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    return a == b;
}

// JSON has no not-a-number or infinity; those doubles are kept as text.
QJsonValue encodeDouble(double number)
{
    if (std::isnan(number))
        return QStringLiteral("nan");
    if (std::isinf(number))
        return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return number;
}

// Accepts a JSON number or exactly the three texts encodeDouble writes; any other string or type
// is refused.
std::optional<double> decodeDouble(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    const QString text = value.toString();
    if (text == QLatin1String("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (text == QLatin1String("inf"))
        return std::numeric_limits<double>::infinity();
    if (text == QLatin1String("-inf"))
        return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

QJsonValue encodeValue(const Defaults::Value& value)
{
    struct Encoder {
        QJsonValue operator()(bool flag) const { return flag; }
        QJsonValue operator()(qint64 number) const { return number; }
        QJsonValue operator()(double number) const { return encodeDouble(number); }
        QJsonValue operator()(const QString& text) const { return text; }
        // Binary data is written as base64 text; decodeValue refuses it on the way back when the
        // text is not valid base64.
        QJsonValue operator()(const QByteArray& data) const { return QString::fromLatin1(data.toBase64()); }
        // Dates go through Json's reference-seconds form, the same conversion normalized() applies
        // on set.
        QJsonValue operator()(const QDateTime& date) const { return Json::referenceSecondsFromDate(date); }
        QJsonValue operator()(const QStringList& list) const { return QJsonArray::fromStringList(list); }
        QJsonValue operator()(const QJsonObject& object) const { return object; }
        QJsonValue operator()(const QJsonArray& array) const { return array; }
    };
    return std::visit(Encoder{}, value);
}

// All or nothing: one non-string item makes the whole list absent rather than a shortened one.
std::optional<QStringList> stringsOf(const QJsonArray& array)
{
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue& item : array) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

std::optional<Defaults::Value> decodeValue(const QString& typeName, const QJsonValue& value)
{
    using Type = Defaults::Type;
    std::optional<Type> type;
    for (int i = 0; i < int(std::size(typeNames)); ++i) {
        if (typeName == QLatin1String(typeNames[i]))
            type = Type(i);
    }
    if (!type)
        return std::nullopt;

    switch (*type) {
    // Each case accepts only the JSON shape its encoder writes; a mismatch falls through to
    // nullopt, so a bool stored as "1" is rejected, not converted.
    case Type::Bool:
        if (value.isBool())
            return Defaults::Value(value.toBool());
        break;
    case Type::Integer:
        if (const auto number = Json::int64(value))
            return Defaults::Value(*number);
        break;
    case Type::Double:
        if (const auto number = decodeDouble(value))
            return Defaults::Value(*number);
        break;
    case Type::String:
        if (value.isString())
            return Defaults::Value(value.toString());
        break;
    case Type::Data:
        if (value.isString()) {
            const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                return Defaults::Value(*decoded);
        }
        break;
    case Type::Date:
        if (const auto date = Json::date(value))
            return Defaults::Value(*date);
        break;
    case Type::StringList:
        if (value.isArray()) {
            if (const auto list = stringsOf(value.toArray()))
                return Defaults::Value(*list);
        }
        break;
    case Type::Dictionary:
        if (value.isObject())
            return Defaults::Value(value.toObject());
        break;
    case Type::Array:
        if (value.isArray())
            return Defaults::Value(value.toArray());
        break;
    }
    return std::nullopt;
}

// Dates are kept in UTC to the millisecond, as the file holds them, so a value read back
// from the file equals the one that was set.
Defaults::Value normalized(const Defaults::Value& value)
{
    if (const QDateTime* date = std::get_if<QDateTime>(&value))
        return Defaults::Value(Json::dateFromReferenceSeconds(Json::referenceSecondsFromDate(*date)));
    return value;
}

// Answers the value only when its alternative is exactly T, with no conversion: an integer asked
// for as a bool gives nothing.
template <typename T>
std::optional<T> storedAs(const std::optional<Defaults::Value>& value)
{
    if (!value)
        return std::nullopt;
    if (const T* typed = std::get_if<T>(&*value))
        return *typed;
    return std::nullopt;
}

// Set by standard() so the post routine can flush the shared store when the application shuts
// down.
Defaults* standardInstance = nullptr;

void flushStandard()
{
    if (standardInstance)
        standardInstance->flush();
}

} // namespace

Defaults::Defaults(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    m_state->path = filePath;
    load();
    // load() leaves the revision at 0, so the writer does not rewrite the file merely because it
    // was read.
    m_writer = std::thread(&Defaults::runWriter, m_state);
}

Defaults::~Defaults()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Set under the lock so the writer's wait predicate cannot miss it.
        m_state->stopping = true;
    }
    m_state->workArrived.notify_all();
    // The writer finishes what is pending before it ends.
    m_writer.join();
}

Defaults& Defaults::standard()
{
    // Created once on first use and never deleted, so its destructor never runs; the post routine
    // flushes pending changes when the application is torn down.
    static Defaults* const instance = [] {
        auto* store = new Defaults(AppPaths::settingsFile());
        // Moved when first asked for from another thread, so the object's thread is the
        // application's main thread.
        if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
            store->moveToThread(app->thread());
        standardInstance = store;
        qAddPostRoutine(flushStandard);
        return store;
    }();
    return *instance;
}

void Defaults::load()
{
    const PrivateFiles::LoadedJson loaded = PrivateFiles::loadJson(m_state->path, maxSettingsFileBytes);
    switch (loaded.status) {
    case PrivateFiles::LoadedJson::Status::Missing:
        // No file: start empty, as on a first launch.
        return;
    // startedFromCorruptFile stays false on this path, even when moving the file aside worked.
    case PrivateFiles::LoadedJson::Status::Unreadable: {
        // Move it aside before the next save replaces it, so the user's settings survive.
        const PrivateFiles::Result aside = PrivateFiles::keepAsideCorrupt(m_state->path);
        settingsLog().error(QStringLiteral("settings_unreadable"),
                            {{"path", m_state->path}, {"error", loaded.error}, {"kept_aside", aside.ok}});
        return;
    }
    // Nothing is loaded, and the flag records that the store starts from a damaged file.
    case PrivateFiles::LoadedJson::Status::KeptAside:
        m_state->startedFromCorruptFile = true;
        settingsLog().error(QStringLiteral("settings_corrupt"), {{"path", m_state->path}, {"error", loaded.error}});
        return;
    case PrivateFiles::LoadedJson::Status::Loaded:
        break;
    }

    // A missing "values" key is allowed and gives an empty store; one that is present but not an
    // object makes the file count as damaged.
    const QJsonObject file = loaded.document.object();
    if (!loaded.document.isObject() || (file.contains(valuesKey) && !file.value(valuesKey).isObject())) {
        // Valid JSON but not a settings file: keep it aside like any undecodable file.
        const PrivateFiles::Result aside = PrivateFiles::keepAsideCorrupt(m_state->path);
        // The flag is set only when moving aside worked; otherwise the log carries the move's
        // error instead of the reason.
        m_state->startedFromCorruptFile = aside.ok;
        settingsLog().error(QStringLiteral("settings_corrupt"),
                            {{"path", m_state->path},
                             {"error", aside.ok ? QStringLiteral("not a settings file") : aside.error}});
        return;
    }

    QStringList invalidKeys;
    // Entries that fail to decode are dropped one by one and logged by key; the rest still load.
    m_state->values = decode(file, &invalidKeys);
    for (const QString& key : std::as_const(invalidKeys))
        settingsLog().error(QStringLiteral("settings_value_invalid"), {{"key", key}});
}

QJsonObject Defaults::encode(const QHash<QString, Value>& values)
{
    QJsonObject entries;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        entries.insert(it.key(), QJsonObject{{typeKey, QLatin1String(typeNames[it.value().index()])},
                                             {valueKey, encodeValue(it.value())}});
    }
    // The "values" wrapper is always written, even for an empty store, so decode reads it back as
    // empty.
    return QJsonObject{{valuesKey, entries}};
}

QHash<QString, Defaults::Value> Defaults::decode(const QJsonObject& file, QStringList* invalidKeys)
{
    QHash<QString, Value> values;
    const QJsonObject entries = file.value(valuesKey).toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        // A non-object entry gives an empty object here, and the isObject check below still
        // rejects it.
        const QJsonObject entry = it.value().toObject();
        std::optional<Value> value;
        if (it.value().isObject())
            value = decodeValue(entry.value(typeKey).toString(), entry.value(valueKey));
        if (value)
            values.insert(it.key(), *value);
        else if (invalidKeys)
            invalidKeys->append(it.key());
    }
    return values;
}

void Defaults::runWriter(const std::shared_ptr<State>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        // Wakes on stop or on a revision not yet written; a spurious wakeup checks the predicate
        // again.
        state->workArrived.wait(lock, [&] { return state->stopping || state->revision != state->writtenRevision; });
        if (state->revision == state->writtenRevision)
            return; // stopping with nothing pending

        // Take the latest state (a cheap shared copy) and write it without holding the lock;
        // changes made meanwhile are picked up by the next round.
        const QHash<QString, Value> snapshot = state->values;
        const quint64 revision = state->revision;
        lock.unlock();

        // A failed write is logged and remembered, and its revision still counts as written, so
        // flush does not wait forever.
        const QByteArray bytes = QJsonDocument(encode(snapshot)).toJson(QJsonDocument::Compact);
        const PrivateFiles::Result written = PrivateFiles::write(state->path, bytes);
        if (!written)
            settingsLog().error(QStringLiteral("settings_write_failed"), {{"error", written.error}});

        lock.lock();
        // Records the snapshot's revision, not the current one: when setValue ran meanwhile, the
        // revision is ahead and the next round writes again.
        state->writtenRevision = revision;
        state->lastWriteSucceeded = written.ok;
        state->writeFinished.notify_all();
    }
}

bool Defaults::flush()
{
    std::unique_lock lock(m_state->mutex);
    // A failed last write with nothing new pending would make flush answer false without trying;
    // bumping the revision makes the writer try once more.
    if (!m_state->lastWriteSucceeded && m_state->writtenRevision == m_state->revision) {
        ++m_state->revision;
        m_state->workArrived.notify_all();
    }
    // Blocks the calling thread until a write of the latest revision has finished.
    m_state->writeFinished.wait(lock, [&] { return m_state->writtenRevision == m_state->revision; });
    return m_state->lastWriteSucceeded;
}

QString Defaults::filePath() const
{
    return m_state->path;
}

bool Defaults::startedFromCorruptFile() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->startedFromCorruptFile;
}

bool Defaults::contains(const QString& key) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->values.contains(key);
}

QStringList Defaults::keys() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->values.keys();
}

std::optional<Defaults::Value> Defaults::value(const QString& key) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->values.constFind(key);
    if (it == m_state->values.cend())
        return std::nullopt;
    return *it;
}

std::optional<Defaults::Type> Defaults::type(const QString& key) const
{
    const std::optional<Value> stored = value(key);
    if (!stored)
        return std::nullopt;
    return Type(stored->index());
}

bool Defaults::boolValue(const QString& key, bool fallback) const
{
    return storedAs<bool>(value(key)).value_or(fallback);
}

qint64 Defaults::integerValue(const QString& key, qint64 fallback) const
{
    return storedAs<qint64>(value(key)).value_or(fallback);
}

// An integer setting is widened, so a value stored as 3 reads as 3.0; a double is answered as
// stored.
double Defaults::doubleValue(const QString& key, double fallback) const
{
    const std::optional<Value> stored = value(key);
    if (const auto integer = storedAs<qint64>(stored))
        return double(*integer);
    return storedAs<double>(stored).value_or(fallback);
}

QString Defaults::stringValue(const QString& key, const QString& fallback) const
{
    return storedAs<QString>(value(key)).value_or(fallback);
}

QByteArray Defaults::dataValue(const QString& key, const QByteArray& fallback) const
{
    return storedAs<QByteArray>(value(key)).value_or(fallback);
}

QDateTime Defaults::dateValue(const QString& key, const QDateTime& fallback) const
{
    return storedAs<QDateTime>(value(key)).value_or(fallback);
}

// A string list may have been stored as a generic array; it reads back only when every item is a
// string, else the fallback.
QStringList Defaults::stringListValue(const QString& key, const QStringList& fallback) const
{
    const std::optional<Value> stored = value(key);
    if (const auto array = storedAs<QJsonArray>(stored))
        return stringsOf(*array).value_or(fallback);
    return storedAs<QStringList>(stored).value_or(fallback);
}

QJsonObject Defaults::dictionaryValue(const QString& key, const QJsonObject& fallback) const
{
    return storedAs<QJsonObject>(value(key)).value_or(fallback);
}

QJsonArray Defaults::arrayValue(const QString& key, const QJsonArray& fallback) const
{
    const std::optional<Value> stored = value(key);
    // The reverse widening: a stored string list is answered as a JSON array of strings.
    if (const auto list = storedAs<QStringList>(stored))
        return QJsonArray::fromStringList(*list);
    return storedAs<QJsonArray>(stored).value_or(fallback);
}

void Defaults::setValue(const QString& key, const Value& value)
{
    // Normalizing first makes the comparison and the check below see the date as the file would
    // hold it.
    const Value stored = normalized(value);
    // An invalid date is refused and logged, and any earlier value stays in place.
    if (const QDateTime* date = std::get_if<QDateTime>(&stored); date && !date->isValid()) {
        settingsLog().error(QStringLiteral("settings_value_refused"), {{"key", key}, {"reason", "invalid date"}});
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->values.constFind(key);
        // An equal value changes nothing: no revision bump, no write and no changed() signal.
        if (it != m_state->values.cend() && sameValue(*it, stored))
            return;
        m_state->values.insert(key, stored);
        ++m_state->revision;
    }
    // The lock is released before waking the writer and emitting, so a slot reacting to changed()
    // can read or set settings without deadlocking.
    m_state->workArrived.notify_all();
    Q_EMIT changed(key);
}

void Defaults::remove(const QString& key)
{
    {
        std::lock_guard lock(m_state->mutex);
        // Removing a key that is not there returns early, with no write and no signal.
        if (m_state->values.remove(key) == 0)
            return;
        ++m_state->revision;
    }
    m_state->workArrived.notify_all();
    Q_EMIT changed(key);
}
