#pragma once

#include <QFile>
#include <QString>

// Opens one file of a model folder for reading.
//
// The open never blocks: a named pipe or device planted under a model file's name is
// refused at once instead of stalling the loading thread. Only regular files are
// accepted; the descriptor is switched back to blocking reads before `file` takes it.
// Throws `WhisperError::Kind::FileUnreadable` with the reason.
void openModelFile(QFile& file, const QString& path);
