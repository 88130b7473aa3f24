// An update archive from the fuzzer: it is refused, or everything it unpacked stays inside
// the staging folder (no link in the tree points out of it).
#include "FuzzSupport.h"

#include "Platform/linux/UpdateArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString archive = FuzzSupport::writeScratchFile(QStringLiteral("update.tar"), FuzzSupport::bytes(data, size));
    const QString tree = FuzzSupport::scratchFolder() + QStringLiteral("/tree");
    QDir(tree).removeRecursively();
    if (!UpdateArchive::extract(archive, tree)) {
        const QString root = QFileInfo(tree).canonicalFilePath();
        QDirIterator entries(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QFileInfo entry(entries.next());
            if (entry.isSymLink()) {
                const QString target = QFileInfo(entry.symLinkTarget()).absoluteFilePath();
                if (!target.startsWith(root + u'/') && target != root)
                    std::abort();
            }
        }
    }
    // Nothing may appear beside the staging folder.
    const QStringList beside = QDir(FuzzSupport::scratchFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : beside) {
        if (name != QLatin1String("update.tar") && name != QLatin1String("tree"))
            std::abort();
    }
    QDir(tree).removeRecursively();
    return 0;
}
