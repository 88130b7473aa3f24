// Reading a crash report down to its signature and id: which reports are ours, which
// exception lines and frame symbols count, and an id that follows every byte.
#include "Pelmor_Voice/Diagnostics.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The identifier the signature reader is asked to match in most cases.
const QString ourIdentifier = QStringLiteral("ca.pelmorable.pelmor-voice");

QByteArray fixture(const char* name)
{
    // Fixtures are read from the source tree. A missing one adds a non-fatal failure and yields
    // empty bytes, which the case then judges as an empty report.
    QFile file(QStringLiteral(PV_TESTS_SOURCE_DIR "/Pelmor_Voice/Diagnostics/fixtures/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

// A report of ours with a header line, the given exception object and one triggered
// thread holding `frames` (a JSON array text).
QByteArray reportWithFrames(const QByteArray& frames, const QByteArray& exception = "{}")
{
    // Line one is a header object and line two the body. exception and frames are spliced in as
    // raw JSON text, so callers can pass arrays, strings or malformed values.
    return "{\"app_name\":\"Pelmor Roduv\"}\n{\"bundleInfo\":{\"CFBundleIdentifier\":\"ca.pelmorable.pelmor-voice\"},"
           "\"exception\":"
        + exception + ",\"threads\":[{\"triggered\":true,\"frames\":" + frames + "}]}";
}

// The symbol is inserted without escaping, so callers pass only text free of quotes and
// backslashes.
QByteArray symbolFrame(const QByteArray& symbol) { return "{\"symbol\":\"" + symbol + "\"}"; }

// 50 frames named f1 ... f50.
QByteArray fiftyFrames()
{
    // Frames are built as f1, f2 … f50 and joined with commas into one JSON array.
    QByteArrayList frames;
    for (int i = 1; i <= 50; ++i)
        frames.append(symbolFrame("f" + QByteArray::number(i)));
    return "[" + frames.join(',') + "]";
}

// The expected signature for fiftyFrames: the exception object is empty, so there are no type or
// signal lines, and only f1 to f40 remain, one per line.
QString firstForty()
{
    QStringList names;
    for (int i = 1; i <= 40; ++i)
        names.append(QStringLiteral("f%1").arg(i));
    return names.join(QLatin1Char('\n'));
}

// One parsing case: a name for failure messages, the report bytes, the identifier to expect, and
// the expected signature, or nullopt when the report must be rejected.
struct SignatureCase {
    const char* name;
    QByteArray report;
    QString identifier;
    std::optional<QString> signature;
};

void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

std::vector<SignatureCase> signatureCases()
{
    // The symbol length limit lies between these two lengths: 249 characters is kept, 250 is
    // dropped.
    const QByteArray symbol249(249, 'a');
    const QByteArray symbol250(250, 'b');
    // As these cases expect, a signature is a type line, a signal line, then accepted symbols, one
    // per line. With none of these it becomes "crash_no_symbols". A report is rejected when its
    // identifier differs, even only in case, or its body is not an object. A malformed exception
    // value drops just that line. A non-object frame or thread drops all frames.
    return {
        { "no line feed: the whole text is the body", fixture("no-line-feed.ips"), ourIdentifier,
          QStringLiteral("type=SEGV_MAPERR\nsignal=SIGSEGV\n_ZN2Pv7Crasher4boomEPVi") },
        { "a header that is not JSON is never read", fixture("header-not-json.ips"), ourIdentifier,
          QStringLiteral("main") },
        { "identifier differing in case", fixture("identifier-case.ips"), ourIdentifier, std::nullopt },
        { "empty identifier matches only an empty expected one", fixture("empty-identifier.ips"), QString(),
          QStringLiteral("signal=SIGABRT") },
        { "empty identifier is not ours", fixture("empty-identifier.ips"), ourIdentifier, std::nullopt },
        { "our report is not the empty identifier's", fixture("no-line-feed.ips"), QString(), std::nullopt },
        { "two triggered threads, in thread order", fixture("two-triggered-threads.ips"), ourIdentifier,
          QStringLiteral("type=SI_TKILL\nsignal=SIGABRT\nabort\n_ZN2Pv7Crasher4quitEv\nsecond_thread") },
        { "one non-object thread drops all threads", fixture("non-object-thread.ips"), ourIdentifier,
          QStringLiteral("type=FPE_INTDIV") },
        { "exception lines without any accepted symbol", fixture("exception-without-symbols.ips"), ourIdentifier,
          QStringLiteral("type=SEGV_MAPERR\nsignal=SIGSEGV") },
        { "a bare report of ours", fixture("bare-report.ips"), ourIdentifier, QStringLiteral("crash_no_symbols") },
        { "bundleInfo not an object", fixture("bundle-info-not-object.ips"), ourIdentifier, std::nullopt },
        { "empty body object", fixture("empty-body.ips"), ourIdentifier, std::nullopt },
        { "body that is an array", fixture("body-not-object.ips"), ourIdentifier, std::nullopt },
        { "body that does not parse", fixture("truncated-body.ips"), ourIdentifier, std::nullopt },
        { "bytes that are not UTF-8", fixture("not-utf8.ips"), ourIdentifier, std::nullopt },
        { "empty file", QByteArray(), ourIdentifier, std::nullopt },
        { "exception type with a lower-case letter", reportWithFrames("[]", R"({"type":"SEGV_mapErr","signal":"SIGBUS"})"),
          ourIdentifier, QStringLiteral("signal=SIGBUS") },
        { "exception type with a space or a hyphen",
          reportWithFrames("[]", R"({"type":"SEGV MAPERR","signal":"SIG-SEGV"})"), ourIdentifier,
          QStringLiteral("crash_no_symbols") },
        { "numeric signal", reportWithFrames("[]", R"({"type":"EXC_BAD_ACCESS","signal":11})"), ourIdentifier,
          QStringLiteral("type=EXC_BAD_ACCESS") },
        { "exception value with a trailing line feed", reportWithFrames("[]", R"({"type":"SEGV_MAPERR\n"})"),
          ourIdentifier, QStringLiteral("crash_no_symbols") },
        { "exception of another type", reportWithFrames("[]", R"(["SEGV_MAPERR"])"), ourIdentifier,
          QStringLiteral("crash_no_symbols") },
        { "only the first 40 of 50 frames", reportWithFrames(fiftyFrames()), ourIdentifier, firstForty() },
        { "a symbol of 249 characters is kept, one of 250 dropped",
          reportWithFrames("[" + symbolFrame(symbol249) + "," + symbolFrame(symbol250) + "]"), ourIdentifier,
          QString::fromLatin1(symbol249) },
        { "every character the symbol pattern allows",
          reportWithFrames("[" + symbolFrame("Az09_.$:() <>+,-") + "]"), ourIdentifier,
          QStringLiteral("Az09_.$:() <>+,-") },
        { "frames without an accepted symbol still count towards 40",
          reportWithFrames("[" + QByteArrayList(40, "{}").join(',') + "," + symbolFrame("late") + "]"), ourIdentifier,
          QStringLiteral("crash_no_symbols") },
        { "frames that are not all objects", reportWithFrames("[" + symbolFrame("kept") + ",\"x\"]"), ourIdentifier,
          QStringLiteral("crash_no_symbols") },
    };
}

class CrashSignatureTest : public testing::TestWithParam<SignatureCase> { };

TEST_P(CrashSignatureTest, ReadsTheReportAsExpected)
{
    const SignatureCase& c = GetParam();
    const std::optional<QString> signature = Diagnostics::crashSignature(c.report, c.identifier);
    // Presence is compared first. On a mismatch the produced signature, or "nothing", is printed.
    ASSERT_EQ(signature.has_value(), c.signature.has_value()) << (signature ? signature->toStdString() : "nothing");
    if (signature) {
        // Comparing as std::string makes gtest print both signatures as readable text.
        EXPECT_EQ(signature->toStdString(), c.signature->toStdString());
    }
}

// Cases are named by index because their descriptions contain spaces and punctuation, which gtest
// test names do not allow.
INSTANTIATE_TEST_SUITE_P(Fixtures, CrashSignatureTest, testing::ValuesIn(signatureCases()),
                         [](const testing::TestParamInfo<SignatureCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

// The id is the first 16 bytes of the digest as upper-case hex grouped 8-4-4-4-12. Against the
// digest in the comment below, BA7816BF-8F01-CFEA-4141-40DE5DAE2223 is exactly its first 32 hex
// digits.
TEST(CrashReportIDTest, IsTheFirstHalfOfTheSHA256AsAnUpperCaseUUID)
{
    // SHA-256 of "abc": ba7816bf 8f01 cfea 4141 40de5dae2223b00361a396177a9cb410ff61f20015ad
    EXPECT_EQ(Diagnostics::crashReportID("abc"), QStringLiteral("BA7816BF-8F01-CFEA-4141-40DE5DAE2223"));
}

TEST(CrashReportIDTest, IsStableAndFollowsEveryByteHeaderIncluded)
{
    // The same file read twice must give the same id.
    const QByteArray report = fixture("two-triggered-threads.ips");
    const QString id = Diagnostics::crashReportID(report);
    EXPECT_EQ(Diagnostics::crashReportID(fixture("two-triggered-threads.ips")), id);

    QByteArray headerChanged = report;
    headerChanged[2] = 'A'; // inside the header line, which the signature never reads
    EXPECT_EQ(Diagnostics::crashSignature(headerChanged, ourIdentifier),
              Diagnostics::crashSignature(report, ourIdentifier));
    // The signature stayed equal, yet the id changed, so the id covers bytes the signature
    // ignores.
    EXPECT_NE(Diagnostics::crashReportID(headerChanged), id);

    QByteArray lastByteChanged = report;
    // Changing only the last byte must also change the id.
    lastByteChanged[lastByteChanged.size() - 1] = ' ';
    EXPECT_NE(Diagnostics::crashReportID(lastByteChanged), id);
}

// Names are compared by code point, so upper-case sorts before lower-case. The ten greatest are
// kept and returned in ascending order.
TEST(CrashScanOrderTest, TakesTheTenGreatestNamesInAscendingOrder)
{
    QStringList names;
    // Fifteen names, days 15 down to 01, added in descending order so the result's ascending order
    // comes from the sort.
    for (int i = 14; i >= 0; --i)
        names.append(QStringLiteral("Pelmor Roduv-2026-03-%1-120000-7.ips").arg(i + 1, 2, 10, QLatin1Char('0')));
    // 'p' sorts after 'P', so this name is the greatest of all sixteen. The ten taken are
    // therefore days 07 to 15 plus this one.
    names.append(QStringLiteral("pelmor lower-case sorts after.ips"));

    const QStringList taken = Diagnostics::crashScanOrder(names);
    ASSERT_EQ(taken.size(), 10);
    EXPECT_EQ(taken.first(), QStringLiteral("Pelmor Roduv-2026-03-07-120000-7.ips"));
    EXPECT_EQ(taken.at(8), QStringLiteral("Pelmor Roduv-2026-03-15-120000-7.ips"));
    EXPECT_EQ(taken.last(), QStringLiteral("pelmor lower-case sorts after.ips"));
    // With fewer than ten names all are kept, still sorted ascending.
    EXPECT_EQ(Diagnostics::crashScanOrder({ QStringLiteral("b"), QStringLiteral("a") }),
              QStringList({ QStringLiteral("a"), QStringLiteral("b") }));
}

} // namespace
