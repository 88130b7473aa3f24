/*
 * Covers two parts of the build settings: which apiBaseURLText values yield a URL, and a CMake
 * script that turns any value into a C++ string literal. The second test runs that script once per
 * sample value, compiles all the literals into one program, and compares what the program prints
 * with the original bytes.
 */
#include "Platform/BuildSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(BuildSettings, ApiBaseURL)
{
    struct Case {
        const char* text;
        const char* expected; // nullptr: no URL
    };
    const Case cases[] = {
        {"", nullptr},
        {"not a url", nullptr},
        {"api.pelmorable.example", nullptr},         // no scheme
        {"/v1/api", nullptr},                        // relative
        {"https://", nullptr},                       // no host
        {"mailto:someone@example.com", nullptr},     // no host to send requests to
        {" https://api.pelmorable.example", nullptr}, // taken as is, no trimming
        {"https://api.pelmorable.example", "https://api.pelmorable.example"},
        {"https://api.pelmorable.example/v1", "https://api.pelmorable.example/v1"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A default BuildSettings with only the text set, so each case depends on nothing but that
        // string; only absolute URLs with a scheme and a host pass, and they are taken verbatim.
        BuildSettings settings;
        settings.apiBaseURLText = QString::fromLatin1(c.text);
        const std::optional<QUrl> url = settings.apiBaseURL();
        if (c.expected) {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->toString(), QString::fromLatin1(c.expected));
        } else {
            EXPECT_FALSE(url) << url->toString().toStdString();
        }
    }
}

// Build settings reach the program as C++ string literals made by a CMake function.
// Whatever a value holds must come out of the compiler byte for byte, and never as code.
TEST(BuildSettings, ValuesBecomeExactStringLiterals)
{
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    const QString compiler = QStandardPaths::findExecutable(QStringLiteral("c++"));
    // Skipped rather than failed where the tools are not installed.
    if (cmake.isEmpty() || compiler.isEmpty())
        GTEST_SKIP() << "needs cmake and a C++ compiler";
    const QString script =
        QStringLiteral(PV_TESTS_SOURCE_DIR "/../cmake/PvCppStringLiteral.cmake");
    ASSERT_TRUE(QFileInfo::exists(script)) << script.toStdString();

    // Each sample targets one way a literal could go wrong: quotes and backslashes, text that
    // looks like escapes, real line breaks, trigraph sequences, text that would close the literal
    // and add code, raw string delimiters, CMake variable and list syntax, and non-ASCII text.
    const QByteArray values[] = {
        "plain",
        "",
        "quote \" inside",
        "trailing backslash \\",
        "\\n is not a newline, \\x41 is not A",
        "line\nbreaks\r\nhere",
        "trigraphs ?\?= ?\?/ ?\?' stay",
        "\"); int injected = 1; //",
        ")pv\" R\"x(raw)x\"",
        "${PV_BUILD} @PV_BUILD@ ;semi;colons; [[brackets]]",
        "tab\there, 한국어 ✓",
    };

    QTemporaryDir work;
    QByteArray program = "#include <cstdio>\nconst char* const values[] = {\n";
    int index = 0;
    for (const QByteArray& value : values) {
        const QString output = work.filePath(QStringLiteral("out%1").arg(index++));
        // cmake -P runs the script on its own, with the value and the output path passed as -D
        // definitions; a nonzero exit fails the test.
        ASSERT_EQ(QProcess::execute(cmake, {QStringLiteral("-DPV_LITERAL_VALUE=") + QString::fromUtf8(value),
                                            QStringLiteral("-DPV_LITERAL_OUTPUT=") + output, QStringLiteral("-P"),
                                            script}),
                  0);
        QFile out(output);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        const QByteArray literal = out.readAll();
        // Each literal must fit on one line, so embedded line breaks have to come out as escapes.
        EXPECT_FALSE(literal.contains('\n')) << literal.toStdString();
        program += "    " + literal + ",\n";
    }
    program += "};\nint main() {\n"
               "    for (const char* value : values) { std::fputs(value, stdout); std::fputc(0, stdout); }\n"
               "}\n";

    const QString source = work.filePath(QStringLiteral("literals.cpp"));
    const QString binary = work.filePath(QStringLiteral("literals"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(program);
    file.close();

    QProcess compile;
    compile.setProcessChannelMode(QProcess::MergedChannels);
    // -Werror turns any warning, for example about a trigraph, into a failed compile.
    compile.start(compiler, {QStringLiteral("-std=c++20"), QStringLiteral("-Wall"), QStringLiteral("-Wextra"),
                             QStringLiteral("-Werror"), source, QStringLiteral("-o"), binary});
    ASSERT_TRUE(compile.waitForFinished(60000));
    ASSERT_EQ(compile.exitCode(), 0) << compile.readAll().toStdString() << program.toStdString();

    QProcess run;
    run.start(binary, {});
    ASSERT_TRUE(run.waitForFinished(10000));
    // The program writes each value followed by a NUL byte, so splitting on NUL gives back the
    // values in order; none of the samples holds a NUL itself.
    const QList<QByteArray> printed = run.readAllStandardOutput().split('\0');
    ASSERT_EQ(printed.size(), qsizetype(std::size(values)) + 1); // the last separator ends the list
    for (qsizetype i = 0; i < qsizetype(std::size(values)); ++i)
        EXPECT_EQ(printed.at(i), values[i]);
}
