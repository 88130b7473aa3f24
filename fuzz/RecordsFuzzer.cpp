// The JSON records the program keeps: settings, dictation recovery records, delivered
// transcripts and the local replacement rules. Any bytes are read, or refused, without
// a crash; what is read can be written again.
#include "FuzzSupport.h"

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "DictationEngine/LocalPersonalDictionary.h"
#include "Platform/Defaults.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    const QByteArray bytes = FuzzSupport::bytes(data, size);

    // Bytes that are not JSON give a null document, which is neither an object nor an array.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        QStringList invalid;
        const auto values = Defaults::decode(document.object(), &invalid);
        // Encoding and decoding again only has to run without a crash; the values are not
        // compared.
        Defaults::decode(Defaults::encode(values));
    }
    {
        // Loaded from a file of the same raw bytes, so malformed JSON also reaches the file
        // loader. The block ends this object before the next file is written.
        Defaults settings(FuzzSupport::writeScratchFile(QStringLiteral("settings.json"), bytes));
        for (const QString& key : settings.keys()) {
            settings.value(key);
            settings.stringListValue(key);
            settings.dateValue(key);
        }
    }

    // For a null document, object() is an empty object, so both record readers still run on an
    // empty input.
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    if (const auto record = DictationRecoveryRecord::fromJson(value))
        DictationRecoveryRecord::fromJson(record->toJson());
    if (const auto record = DeliveryRecord::fromJson(value))
        DeliveryRecord::fromJson(record->toJson());
    // Each element of a top-level array is tried as a delivery record on its own.
    if (document.isArray()) {
        for (const QJsonValue& element : document.array()) {
            if (const auto record = DeliveryRecord::fromJson(element))
                record->toJson();
        }
    }

    // The same bytes are read again as the replacement rules file.
    const LocalPersonalDictionary rules(FuzzSupport::writeScratchFile(QStringLiteral("local-replacements.json"), bytes));
    rules.promptTerms(16);
    const QString applied = rules.apply(QStringLiteral("open ai said 안녕하세요 cafe\u0301 aaa"));
    // Applying arbitrary rules must not grow the text past the bound the dictionary reports for
    // this input.
    if (applied.size() > LocalPersonalDictionary::maxAppliedLength(36))
        __builtin_trap();
    return 0;
}
