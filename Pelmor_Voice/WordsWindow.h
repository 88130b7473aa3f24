#pragma once

#include "Pelmor_Voice/VocabularyView.h"

#include <QWidget>

#include <memory>

class APIClient;

// The stand-alone "My words" window: the vocabulary view over a model of its own, on the
// window colour, never smaller than the view's minimum. The application keeps one and
// shows it again when asked (closing only hides it); it is discarded at sign-out.
class WordsWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize initialSize{680, 620};

    // `options.embedded` is ignored: this is the window form.
    WordsWindow(APIClient& api, VocabularyView::Options options, QWidget* parent = nullptr);
    ~WordsWindow() override;

    VocabularyModel& model() const { return *m_model; }
    VocabularyView& view() const { return *m_view; }

    // Shows the window centred the first time, then raises and activates it.
    void present();

private:
    std::unique_ptr<VocabularyModel> m_model;
    VocabularyView* m_view;
    bool m_placed = false;
};
