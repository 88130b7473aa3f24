#pragma once

#include "Platform/AudioInputDevice.h"

#include <QList>
#include <QString>

#include <mutex>
#include <vector>

// An audio input driven by the test: its format, start failures and device changes
// are scripted, and frames are fed from WAV files or sample lists. The thread that
// feeds plays the audio thread: frames reach the handler there, under the device's
// lock, as a sound server's callback would.
class FakeAudioInputDevice final : public AudioInputDevice {
public:
    explicit FakeAudioInputDevice(AudioInputFormat format = { 48'000, 1 });

    AudioInputFormat inputFormat() override;
    void setFrameHandler(FrameHandler handler) override;
    void setChangeHandler(ChangeHandler handler) override;
    bool start(const AudioInputFormat& format, QString& error) override;
    void stop() override;

    // The default input's format from now on; an unusable one means no input.
    void setFormat(AudioInputFormat format);
    // The next `count` starts fail.
    void failNextStarts(int count);
    // Changes the format and reports a device change, as a new default input would.
    void changeDevice(AudioInputFormat format);

    // Delivers interleaved frames in the started format; false when not running.
    bool feed(const float* interleaved, qsizetype frameCount);
    bool feed(const std::vector<float>& interleaved);
    // `frameCount` frames with every channel at `value`.
    bool feedConstant(float value, qsizetype frameCount);
    // Delivers a WAV file's frames in blocks of `blockSeconds`; the file must match the
    // started format. False when not running or the file is unusable.
    bool feedWav(const QString& path, double blockSeconds = 0.01, QString* error = nullptr);

    bool isRunning() const;
    int startCount() const;
    int stopCount() const;
    // The formats of the successful starts, oldest first.
    QList<AudioInputFormat> startedFormats() const;

private:
    mutable std::mutex m_lock; // held while a handler runs, like a sound server's loop lock
    AudioInputFormat m_format;
    AudioInputFormat m_startedFormat;
    bool m_running = false;
    int m_failingStarts = 0;
    int m_startCount = 0;
    int m_stopCount = 0;
    QList<AudioInputFormat> m_startedFormats;
    FrameHandler m_onFrames;
    ChangeHandler m_onChange;
};
