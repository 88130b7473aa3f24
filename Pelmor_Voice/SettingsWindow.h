#pragma once

#include "Pelmor_Voice/SettingsView.h"

#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

class APIClient;
class VocabularyModel;

// The settings window: a decorated top-level window titled with the program's name, 820
// by 600 at first and never smaller than 720 by 520, holding a `SettingsView` and the
// words pane's model. The shell makes one on first use and keeps it (closing hides it)
// until sign-out discards it. Main thread.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize initialSize { 820, 600 };
    static constexpr QSize minimumSize { 720, 520 };

    // The words pane is the window's own, over a vocabulary model of its own.
    SettingsWindow(SettingsView::Inputs inputs, APIClient& api, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsView& view() const { return *m_view; }
    VocabularyModel& words() const { return *m_words; }

    // Shows the window centred the first time, then raises and activates it.
    void present();

private:
    std::unique_ptr<VocabularyModel> m_words;
    SettingsView* m_view;
    bool m_placed = false;
};
