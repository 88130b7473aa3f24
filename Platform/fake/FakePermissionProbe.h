/*
 * Keeps each permission as a flag the test sets, starting granted; microphone checks and
 * accessibility requests are counted so a test can see how often the code asked.
 */
#pragma once

#include "Platform/PermissionProbe.h"

// Permissions the test grants or withholds; all granted at first.
class FakePermissionProbe final : public PermissionProbe {
public:
    bool microphoneAuthorized() override
    {
        ++m_microphoneQueries;
        // Counted on every query, whether granted or not.
        return m_microphone;
    }
    // Unlike the microphone check, these queries are not counted.
    bool accessibilityTrusted() override { return m_accessibility; }
    bool inputMonitoringAvailable() override { return m_inputMonitoring; }
    bool systemAudioAvailable() override { return m_systemAudio; }

    void requestAccessibility() override
    {
        ++m_accessibilityRequests;
        // Without grant-on-request the flag is left as it was, so a withheld accessibility stays
        // withheld; a request never revokes it.
        if (m_grantOnRequest)
            m_accessibility = true;
    }

    void setMicrophoneAuthorized(bool granted) { m_microphone = granted; }
    // A request for accessibility grants it at once.
    void setGrantsAccessibilityOnRequest(bool grants) { m_grantOnRequest = grants; }
    int accessibilityRequests() const { return m_accessibilityRequests; }
    void setAccessibilityTrusted(bool granted) { m_accessibility = granted; }
    void setInputMonitoringAvailable(bool granted) { m_inputMonitoring = granted; }
    void setSystemAudioAvailable(bool available) { m_systemAudio = available; }

    int microphoneQueries() const { return m_microphoneQueries; }

private:
    bool m_microphone = true;
    bool m_accessibility = true;
    bool m_inputMonitoring = true;
    bool m_systemAudio = true;
    int m_microphoneQueries = 0;
    int m_accessibilityRequests = 0;
    bool m_grantOnRequest = false;
};
