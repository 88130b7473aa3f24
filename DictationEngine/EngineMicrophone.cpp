#include "DictationEngine/EngineMicrophone.h"

QList<int> EngineMicrophone::selectPreRoll(const QList<std::pair<double, qint64>>& chunks, qint64 maxBytes,
                                           double since)
{
    QList<int> kept;
    qint64 keptBytes = 0;
    for (int index = 0; index < chunks.size(); ++index) {
        if (chunks[index].first > since) {
            kept.append(index);
            keptBytes += chunks[index].second;
        }
    }
    qsizetype first = 0;
    // Example: kept chunks of 960 bytes each, three of them, with maxBytes 2000 total 2880;
    // dropping the oldest leaves 1920, so the newest two indices return.
    while (keptBytes > maxBytes && first < kept.size()) {
        keptBytes -= chunks[kept[first]].second;
        ++first;
    }
    return kept.mid(first);
}
