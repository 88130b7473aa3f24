#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What the crash handler leaves behind when the program dies of a signal: a small text
// file, written with nothing but async-signal-safe calls, that the next launch turns into
// a crash report.
//
//   pelmor-voice crash record 1
//   name=<display name>
//   identifier=<application identifier>
//   version=<version>
//   build=<build>
//   signal=<signal number>
//   code=<si_code>
//   time=<seconds since 1970, UTC>
//   frames:
//   <one line per frame, as backtrace_symbols_fd writes it>
//
// The frame list starts at the frame that crashed (the handler's own frames are left out)
// and may be cut short.
struct CrashRecord {
    struct Frame {
        QString image;  // file name of the module, without its folder
        QString symbol; // the mangled symbol, empty when the module exports none
        QString offset; // "+0x1a" from the symbol (or the module) when known

        bool operator==(const Frame&) const = default;
    };

    QString name;
    QString identifier;
    QString version;
    QString build;
    int signal = 0;
    int code = 0;
    qint64 time = 0;
    QList<Frame> frames;

    static constexpr const char* firstLine = "pelmor-voice crash record 1";
    static constexpr const char* suffix = ".pending";

    // Absent when the text is not a crash record (wrong first line, a missing or
    // malformed signal, or no frame section).
    static std::optional<CrashRecord> parse(const QByteArray& text);
    // One line of backtrace_symbols_fd: "/path/module(symbol+0x1a)[0x5555]".
    static Frame parseFrame(const QByteArray& line);

    // "SIGSEGV", "SIGABRT", ...; "SIG<number>" for others.
    static QString signalName(int signal);
    // The si_code's name for that signal ("SEGV_MAPERR", "FPE_INTDIV", "SI_USER", ...);
    // "UNKNOWN" for a code without one.
    static QString codeName(int signal, int code);
};
