// Speed of the text rules that run on every delivered turn.
//
//   TextRulesBench [--benchmark_filter=Accepts]
//
// accepts() and finalText() on 600-character chunks of Latin, Hangul and mixed text, and
// the inputs that make the rules work hardest: long runs of spelled numbers, many name
// aliases that each compile two patterns per call, separator runs that the send and wake
// patterns must backtrack over, and the local dictionary with many rules.
#include "DictationEngine/CursorWakePhrase.h"
#include "DictationEngine/EndPhrase.h"
#include "DictationEngine/LocalPersonalDictionary.h"
#include "DictationEngine/Support/QualityChecks.h"
#include "DictationEngine/Support/SpeechLanguagePolicy.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Repeats `piece` up to exactly `length` UTF-16 units.
QString chunkOf(const QString& piece, qsizetype length = 600)
{
    QString text;
    while (text.size() < length)
        text += piece;
    text.truncate(length);
    return text;
}

const QString latinRaw = chunkOf(QStringLiteral("so we meet tessaly at 3 pm on the 14th and send the Q.A. report to Bob "));
const QString latinRewrite = QStringLiteral("So ") + latinRaw.mid(3) + QStringLiteral(".");
const QString hangulRaw = chunkOf(QStringLiteral("오후 세 시에 회의실에서 애즈 리포트 검토하고 결과를 공유해 주세요 "));
const QString hangulRewrite = hangulRaw.trimmed() + QStringLiteral(".");
const QString mixedRaw = chunkOf(QStringLiteral("내일 Bob이랑 3시에 sync 미팅 잡아줘 and send the agenda "));
const QString mixedRewrite = mixedRaw.trimmed();
const QString correctionRaw = chunkOf(QStringLiteral("meet at 3 no wait 4 in room 12 scratch that room 14 "));
const QString correctionRewrite = QStringLiteral("Meet at 4 in room 14.");
const QString spelledNumbers =
    chunkOf(QStringLiteral("one hundred and twenty-five thousand three hundred forty two million and "));

QualityChecks checksWithAliases(int count)
{
    QualityChecks checks = QualityChecks::engineDefault();
    QStringList terms;
    for (int i = 0; i < count; ++i)
        terms.append(QStringLiteral("Name%1").arg(i));
    terms.append(QStringLiteral("Tessaly"));
    checks.nameAliases = QualityChecks::nameAliasesFromTerms(terms);
    return checks;
}

void Accepts(benchmark::State& state, const QString& raw, const QString& rewrite, int aliases)
{
    const QualityChecks checks = checksWithAliases(aliases);
    for (auto _ : state)
        benchmark::DoNotOptimize(checks.accepts(raw, rewrite));
}
BENCHMARK_CAPTURE(Accepts, latin600, latinRaw, latinRewrite, 0);
BENCHMARK_CAPTURE(Accepts, hangul600, hangulRaw, hangulRewrite, 0);
BENCHMARK_CAPTURE(Accepts, mixed600, mixedRaw, mixedRewrite, 0);
BENCHMARK_CAPTURE(Accepts, spelledNumbers600, latinRaw, spelledNumbers, 0);
// Every alias is spoken and kept, so each compiles its form and target patterns on every call.
QString spokenNames(int count)
{
    QString names;
    for (int i = 0; i < count; ++i)
        names += QStringLiteral("name%1 ").arg(i);
    return names;
}
BENCHMARK_CAPTURE(Accepts, latin600With40SpokenAliases, spokenNames(40) + latinRaw, spokenNames(40) + latinRewrite, 40);

void FinalText(benchmark::State& state, const QString& raw, const QString& rewrite)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QualityChecks::finalText(raw, rewrite));
}
BENCHMARK_CAPTURE(FinalText, latin600, latinRaw, latinRewrite);
BENCHMARK_CAPTURE(FinalText, hangul600, hangulRaw, hangulRewrite);
BENCHMARK_CAPTURE(FinalText, mixed600, mixedRaw, mixedRewrite);
BENCHMARK_CAPTURE(FinalText, selfCorrection600, correctionRaw, correctionRewrite);
BENCHMARK_CAPTURE(FinalText, hourWords600, chunkOf(QStringLiteral("열두시까지 세시에 한시부터 ")),
                  chunkOf(QStringLiteral("열두시까지 세시에 한시부터 ")));

void NumberCounts(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QualityChecks::numberCounts(spelledNumbers, true));
}
BENCHMARK(NumberCounts);

void NormalizedForComparison(benchmark::State& state)
{
    const QString text = chunkOf(QStringLiteral("안녕 \t 하세요   hello .  "));
    for (auto _ : state)
        benchmark::DoNotOptimize(QualityChecks::normalizedForComparison(text));
}
BENCHMARK(NormalizedForComparison);

void TextFitsLanguages(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Engine::SpeechLanguagePolicy::textFitsLanguages(
            mixedRaw, std::nullopt, Engine::SpeechLanguagePolicy::defaultLanguages()));
}
BENCHMARK(TextFitsLanguages);

// A 600-unit run of separators before a word that is almost a phrase: every start in
// the run tries the lead and fails late.
void SendCommandMatch(benchmark::State& state, const QString& transcript)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(EndPhrase::sendCommandMatch(transcript, EndPhrase::defaultSendPhrases()));
}
BENCHMARK_CAPTURE(SendCommandMatch, latin600, latinRaw + QStringLiteral(" send it."));
BENCHMARK_CAPTURE(SendCommandMatch, separatorRunNearMiss, QStringLiteral("ok") + chunkOf(QStringLiteral(" ,-")) + QStringLiteral("sendit"));

void StripWakePhrase(benchmark::State& state, const QString& transcript)
{
    const std::optional<QString> custom = QStringLiteral("open my notes please");
    for (auto _ : state)
        benchmark::DoNotOptimize(CursorWakePhrase::stripWakePhrase(transcript, custom));
}
BENCHMARK_CAPTURE(StripWakePhrase, latin600, QStringLiteral("Hey Pelmor, ") + latinRaw);
BENCHMARK_CAPTURE(StripWakePhrase, separatorRun, QStringLiteral("헤이 펠모르") + chunkOf(QStringLiteral(" ,…")) + QStringLiteral("x"));

// Reads the file on every call, as the engine does for each local transcript.
void DictionaryApply(benchmark::State& state)
{
    QTemporaryDir folder;
    const LocalPersonalDictionary dictionary(folder.path() + QStringLiteral("/local-replacements.json"));
    QList<LocalReplacementRule> rules;
    for (int i = 0; i < state.range(0); ++i)
        rules.append(LocalReplacementRule { QStringLiteral("term %1").arg(i), QStringLiteral("Term%1").arg(i) });
    rules.append(LocalReplacementRule { QStringLiteral("bob"), QStringLiteral("Bob") });
    dictionary.save(rules);
    for (auto _ : state)
        benchmark::DoNotOptimize(dictionary.apply(mixedRaw));
}
BENCHMARK(DictionaryApply)->Arg(10)->Arg(200);

} // namespace

BENCHMARK_MAIN();
