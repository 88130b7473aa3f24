/*
 * Joins the text of all segments in order, with no separator.
 */
#include "WhisperInference/TranscriptionResult.h"

QString TranscriptionResult::text() const
{
    QString joined;
    for (const TranscriptionSegment& segment : segments)
        joined += segment.text;
    return joined;
}
