#pragma once

#include <QByteArray>

struct _XDisplay;

// A key the "user" holds down during a test: pressed through XTest on a connection of
// its own (not announced as the program's), released at the end unless already up.
class HeldKey {
public:
    // `keysymName` as X names it ("Shift_L"). Not held when no display answers.
    explicit HeldKey(const QByteArray& keysymName);
    ~HeldKey();
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;

    bool isHeld() const { return m_display && m_keyCode > 0; }
    // Whether the X server has the key down now.
    bool isDown() const;

private:
    _XDisplay* m_display = nullptr;
    int m_keyCode = 0;
};
