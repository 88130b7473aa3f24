#pragma once

#include <QWidget>

class Keycap;
class TextLine;

// A key named with its verb: "Hold [Ctrl]". `lit` lights the key cap (a key the key test
// just heard). Read by accessibility as one element.
class KeyChip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 7;

    KeyChip(const QString& verb, const QString& key, bool lit, QWidget* parent = nullptr);

    QString verb() const;
    QString key() const;
    bool isLit() const;
    void setVerb(const QString& verb);
    void setKey(const QString& key);
    void setLit(bool lit);

private:
    void updateAccessibleName();

    TextLine* m_verb;
    Keycap* m_keycap;
};
