#pragma once

#include "Platform/Defaults.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Shared set-up of the application shell's tests.
namespace ShellTestSupport {

// Registers the fonts compiled into the resources, once per process.
void registerFontsOnce();

// A settings store in a temporary folder that the localisation reads while it lives,
// with a fixed list of preferred languages, and fresh table caches.
class LanguageScope {
public:
    explicit LanguageScope(const QStringList& preferredLanguages = {QStringLiteral("en-US")});
    ~LanguageScope();

    Defaults& defaults() { return *m_defaults; }
    void setPreferredLanguages(const QStringList& languages);

private:
    QTemporaryDir m_folder;
    std::unique_ptr<Defaults> m_defaults;
    std::shared_ptr<QStringList> m_preferred;
};

// How many pixels of `image` differ from `background` by more than `tolerance` (the sum of
// the channels' differences).
int pixelsDifferingFrom(const QImage& image, const QColor& background, int tolerance = 24);

} // namespace ShellTestSupport
