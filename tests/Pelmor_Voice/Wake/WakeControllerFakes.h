#pragma once

// The wake controller's desktop in fakes, in virtual time: the fixtures of its tests
// build a controller over these and steer them.
#include "../ShellTestSupport.h"

#include "RecordingHandsFreeEngine.h"
#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/WakeController.h"
#include "Pelmor_Voice/WakeTargetsFile.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakeApplicationLauncher.h"
#include "Platform/fake/FakePartialSpeechRecognizer.h"
#include "Platform/fake/FakeScheduler.h"
#include "Platform/fake/FakeSyntheticKeyboard.h"
#include "Platform/fake/FakeWorkspace.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

class WakeControllerFakes : public ::testing::Test {
protected:
    // The controller's collaborators over the fakes, as our own process and application;
    // the targets file in the temporary folder; no recognizer nor bridge.
    WakeController::Collaborators collaborators(qint64 ownProcessID, const QString& ownIdentifier)
    {
        return WakeController::Collaborators {
            .scheduler = scheduler,
            .engine = engine,
            .workspace = workspace,
            .launcher = launcher,
            .accessibility = accessibility,
            .keyboard = keyboard,
            .defaults = scope.defaults(),
            .targetsPath = folder.filePath(WakeTargetConfig::fileName()),
            .ownProcessID = ownProcessID,
            .ownIdentifier = ownIdentifier,
        };
    }

    ShellTestSupport::LanguageScope scope;
    QTemporaryDir folder;
    FakeScheduler scheduler;
    RecordingHandsFreeEngine engine;
    FakeWorkspace workspace;
    FakeApplicationLauncher launcher;
    FakeAccessibilityReader accessibility;
    FakeSyntheticKeyboard keyboard;
    FakePartialSpeechRecognizer recognizer;
    HandsFreeCursorBridge bridge { scheduler.clock() };
};
