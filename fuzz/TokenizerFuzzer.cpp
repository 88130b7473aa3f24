// A tokenizer.json (and the same bytes as config.json) from the fuzzer: refused with a
// WhisperError, or a tokenizer that encodes and decodes text without failing.
#include "FuzzSupport.h"

#include "WhisperInference/WhisperConfig.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json = FuzzSupport::bytes(data, size);
    try {
        WhisperConfig::fromJson(json, QStringLiteral("config.json"));
    } catch (const WhisperError&) {
    }
    try {
        const auto tokenizer = WhisperTokenizer::fromJson(json);
        const QString texts[] = {
            QStringLiteral("The meeting starts at nine."),
            QStringLiteral("회의는 아홉 시에 시작합니다 😀 ?? \u00e9"),
            QString::fromUtf8(json.left(256)),
        };
        for (const QString& text : texts) {
            const std::vector<int> ids = tokenizer->encode(text);
            tokenizer->decode(ids, true);
            tokenizer->decode(ids, false);
        }
        std::vector<int> every;
        for (int id = -1; id < std::min(tokenizer->size(), 4096) + 1; ++id)
            every.push_back(id);
        tokenizer->decode(every, false);
        tokenizer->languageCode(tokenizer->specialTokens().endOfText + 1);
    } catch (const WhisperError&) {
    }
    return 0;
}
