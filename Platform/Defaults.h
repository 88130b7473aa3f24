#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <thread>
#include <variant>

// The per-user settings store.
//
// Values keep their type: a Boolean stays a Boolean, data stays data. A typed read of a
// key that is missing or holds another type answers the caller's fallback. The only
// conversions are the harmless ones: doubleValue() reads an integer as a double, and a
// list of strings reads as either a string list or a JSON array. An integer read of a
// double answers the fallback, as does a Boolean read of a number or a string.
//
// The store lives in memory and is loaded once, when created. Changes are written to its
// JSON file (0600, replaced atomically) by a writer thread of its own: a burst of changes
// becomes one write of the latest state, and the caller never waits for the disk.
// flush() waits for the file to hold the latest state (shutdown, tests).
//
// A file that cannot be decoded is kept aside as "settings.json.corrupt" and the store
// starts empty; entries of the wrong form (a hand-edited file) read as missing.
//
// Safe to use from any thread; `changed` is emitted on the thread that made the change.
class Defaults final : public QObject {
    Q_OBJECT

public:
    // The order of the types matches the alternatives of Value.
    enum class Type { Bool, Integer, Double, String, Data, Date, StringList, Dictionary, Array };
    using Value = std::variant<bool, qint64, double, QString, QByteArray, QDateTime, QStringList, QJsonObject, QJsonArray>;

    // A store kept in `filePath` (created on the first change).
    explicit Defaults(const QString& filePath, QObject* parent = nullptr);
    // Writes what is pending before it returns.
    ~Defaults() override;

    // The application's store, "settings.json" in its configuration folder. Created on first use
    // and kept for the life of the process; pending changes are flushed when the application ends.
    static Defaults& standard();

    QString filePath() const;
    // Whether creation found an undecodable file and kept it aside.
    bool startedFromCorruptFile() const;

    bool contains(const QString& key) const;
    QStringList keys() const;
    std::optional<Value> value(const QString& key) const;
    std::optional<Type> type(const QString& key) const;

    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 integerValue(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0.0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    QByteArray dataValue(const QString& key, const QByteArray& fallback = {}) const;
    QDateTime dateValue(const QString& key, const QDateTime& fallback = {}) const;
    QStringList stringListValue(const QString& key, const QStringList& fallback = {}) const;
    QJsonObject dictionaryValue(const QString& key, const QJsonObject& fallback = {}) const;
    QJsonArray arrayValue(const QString& key, const QJsonArray& fallback = {}) const;

    // Stores a value; an invalid date is refused (logged, nothing changes).
    void setValue(const QString& key, const Value& value);
    void setBool(const QString& key, bool value) { setValue(key, Value(std::in_place_type<bool>, value)); }
    void setInteger(const QString& key, qint64 value) { setValue(key, Value(std::in_place_type<qint64>, value)); }
    void setDouble(const QString& key, double value) { setValue(key, Value(std::in_place_type<double>, value)); }
    void setString(const QString& key, const QString& value) { setValue(key, Value(value)); }
    void setData(const QString& key, const QByteArray& value) { setValue(key, Value(value)); }
    void setDate(const QString& key, const QDateTime& value) { setValue(key, Value(value)); }
    void setStringList(const QString& key, const QStringList& value) { setValue(key, Value(value)); }
    void setDictionary(const QString& key, const QJsonObject& value) { setValue(key, Value(value)); }
    void setArray(const QString& key, const QJsonArray& value) { setValue(key, Value(value)); }
    void remove(const QString& key);

    // Blocks until the file holds the latest state; answers whether that write succeeded.
    // After a failed write it tries once more.
    bool flush();

    // The file form of a set of values, and back (entries of the wrong form are left out
    // and named in `invalidKeys`). Exposed for tests and tools.
    static QJsonObject encode(const QHash<QString, Value>& values);
    static QHash<QString, Value> decode(const QJsonObject& file, QStringList* invalidKeys = nullptr);

Q_SIGNALS:
    // A key's value was set to a different value or removed.
    void changed(const QString& key);

private:
    struct State;

    static void runWriter(const std::shared_ptr<State>& state);
    void load();

    std::shared_ptr<State> m_state;
    std::thread m_writer;
};
