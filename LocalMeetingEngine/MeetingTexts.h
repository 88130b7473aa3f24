#pragma once

#include <QString>

// The meeting engine's user-visible sentences that speak of the computer, in one place.
//
// They are English literals (not string-table keys). Some are compared whole elsewhere
// (the meeting panel matches the service's status text, the post-processor tells a
// placeholder transcript by its fifth line), so every user of one of these sentences
// takes it from here.
class MeetingTexts {
public:
    MeetingTexts() = delete;

    // Errors.
    static QString captureInterruptedOpening() { return QStringLiteral("The sound server interrupted audio capture ("); }
    static QString captureUnsupported()
    {
        return QStringLiteral("Meeting audio capture needs a running PulseAudio or PipeWire sound server.");
    }
    static QString microphoneDenied()
    {
        return QStringLiteral("Connect a microphone and allow it in your sound settings to record your voice.");
    }
    static QString captureStoppedBySystem()
    {
        return QStringLiteral("Recording was stopped by the system. Choose Start to record again.");
    }

    // "Transcript.txt".
    static QString recordedAndTranscribedHere() { return QStringLiteral("Recorded and transcribed on this computer."); }
    static QString voicesSeparatedExplanation()
    {
        return QStringLiteral("Voices are separated automatically: You = this computer's microphone; Speaker N = a voice "
                              "in the meeting audio. Names are not identified.");
    }
    static QString voicesNotSeparatedExplanation()
    {
        return QStringLiteral("You = microphone; Meeting audio = computer audio. Voices were not separated for this "
                              "recording.");
    }
    static QString recordingSavedHere()
    {
        return QStringLiteral("Recording saved on this computer. The transcript is written after the meeting.");
    }
    static QString processedLocally()
    {
        return QStringLiteral("Processed locally. You = microphone; Meeting audio = computer audio (not remote speaker "
                              "identification).");
    }

    // The meeting service's status sentences.
    static QString audioStaysHere() { return QStringLiteral("Meeting audio stays on this computer."); }
    static QString modelsReady() { return QStringLiteral("Speech models ready. Recordings are transcribed on this computer."); }
    static QString preparingModelHere() { return QStringLiteral("Preparing the model on this computer\u2026"); }
    static QString recordingHere() { return QStringLiteral("Recording on this computer \u2014 microphone + computer audio"); }
    static QString recordingSavedTranscribingHere()
    {
        return QStringLiteral("Recording saved. The transcript is being written on this computer.");
    }
    static QString transcriptReadyHere() { return QStringLiteral("Transcript ready on this computer."); }
    static QString noSpeechDetected() { return QStringLiteral("Transcript saved. No speech was detected."); }
    static QString startingRecording() { return QStringLiteral("Starting the recording\u2026"); }
    static QString savingRecording() { return QStringLiteral("Saving the recording\u2026"); }
    static QString captureCouldNotStart()
    {
        return QStringLiteral("Meeting capture could not start. Check that a microphone is connected and that the sound "
                              "server is running.");
    }
};
