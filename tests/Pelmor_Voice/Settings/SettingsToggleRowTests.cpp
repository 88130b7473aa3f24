// The settings window's on/off row: one line without a detail and no room for a badge it
// has not got, a binding the row only shows, a change callback that hears every change of
// the value once (from a click or from the owner) and never the row's first showing, and a
// long Korean title that wraps while the switch stays centred on it.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/ModeBadge.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class SettingsToggleRowTest : public ::testing::Test {
protected:
    SettingsToggleRowTest()
    {
        ShellTestSupport::registerFontsOnce();
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    }

    std::unique_ptr<SettingsToggleRow> make(const QString& title, std::optional<QString> detail,
                                            std::optional<ModeBadge::Kind> badge, SettingsToggleRow::Binding binding,
                                            bool withCallback = true, int width = 480)
    {
        SettingsToggleRow::ChangeHandler onChange;
        if (withCallback)
            onChange = [this](bool value) { changes.append(value); };
        auto row = std::make_unique<SettingsToggleRow>(title, detail, badge, std::move(binding), std::move(onChange));
        row->resize(width, row->heightForWidth(width) > 0 ? row->heightForWidth(width) : row->sizeHint().height());
        row->show();
        QCoreApplication::processEvents();
        return row;
    }

    static void click(SettingsToggleRow& row) { QTest::mouseClick(row.toggle(), Qt::LeftButton); }

    ShellTestSupport::LanguageScope language;
    QList<bool> changes;
};

} // namespace

TEST_F(SettingsToggleRowTest, WithoutADetailTheRowIsOneLineAndWithoutABadgeNoRoomIsKeptForOne)
{
    bool value = false;
    auto plain = make(QStringLiteral("Play sounds"), std::nullopt, std::nullopt, SettingsToggleRow::Binding::to(value));
    auto badged = make(QStringLiteral("Play sounds"), std::nullopt, ModeBadge::Kind::advancedOptional,
                       SettingsToggleRow::Binding::to(value));
    auto detailed = make(QStringLiteral("Play sounds"), QStringLiteral("A short line under it."), std::nullopt,
                         SettingsToggleRow::Binding::to(value));

    EXPECT_EQ(plain->detailLabel(), nullptr);
    EXPECT_EQ(plain->badge(), nullptr);
    // One line: the row is as high as its switch or its title, whichever is higher.
    EXPECT_EQ(plain->sizeHint().height(),
              std::max(plain->toggle()->height(), plain->titleLabel()->heightForWidth(plain->titleLabel()->width())));
    EXPECT_GT(detailed->sizeHint().height(), plain->sizeHint().height() + 10);

    ASSERT_NE(badged->badge(), nullptr);
    EXPECT_EQ(badged->badge()->text(), ModeBadge::label(ModeBadge::Kind::advancedOptional));
    EXPECT_FALSE(badged->badge()->isHidden());
    // The badge follows the title at 8 units; without one the title group ends at the title.
    const QRect title = badged->titleLabel()->geometry();
    EXPECT_EQ(badged->badge()->geometry().left(), title.right() + 1 + 8);
    EXPECT_EQ(plain->titleLabel()->width(), plain->titleLabel()->sizeHint().width())
        << "a short title takes only its own width";
    EXPECT_EQ(plain->toggle()->geometry().right(), plain->width() - 1) << "the switch sits at the trailing edge";
}

TEST_F(SettingsToggleRowTest, AFlipChangesTheBoundValueAndTellsTheCallbackOncePerChange)
{
    bool value = false;
    auto row = make(QStringLiteral("Play sounds"), std::nullopt, std::nullopt, SettingsToggleRow::Binding::to(value));
    EXPECT_TRUE(changes.isEmpty()) << "showing the row is not a change";
    EXPECT_EQ(row->toggle()->accessibleName(), QStringLiteral("Play sounds"));

    click(*row);
    EXPECT_TRUE(value);
    EXPECT_TRUE(row->toggle()->isChecked());
    click(*row);
    EXPECT_FALSE(value);
    EXPECT_EQ(changes, (QList<bool> { true, false }));

    // A screen reader's toggle action toggles the switch rather than clicking it.
    row->toggle()->toggle();
    EXPECT_TRUE(value);
    EXPECT_TRUE(row->toggle()->isChecked());
    EXPECT_EQ(changes, (QList<bool> { true, false, true }));
}

TEST_F(SettingsToggleRowTest, WithoutACallbackAFlipOnlyChangesTheValue)
{
    bool value = true;
    auto row = make(QStringLiteral("Play sounds"), std::nullopt, std::nullopt, SettingsToggleRow::Binding::to(value),
                    false);
    click(*row);
    EXPECT_FALSE(value);
    EXPECT_FALSE(row->isOn());
    EXPECT_FALSE(row->toggle()->isChecked());
}

TEST_F(SettingsToggleRowTest, ARowBoundToAConstantFalseStaysOffAndTellsNothing)
{
    auto row = make(QStringLiteral("Use recent dictation"), std::nullopt, std::nullopt,
                    SettingsToggleRow::Binding::constant(false));
    for (int i = 0; i < 3; ++i)
        click(*row);
    row->toggle()->toggle();
    row->refresh();
    EXPECT_FALSE(row->isOn());
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(SettingsToggleRowTest, AChangeFromOutsideMovesTheSwitchAndFiresOnce)
{
    bool value = true;
    auto row = make(QStringLiteral("Play sounds"), std::nullopt, std::nullopt, SettingsToggleRow::Binding::to(value));
    value = false; // the owner resets it
    row->refresh();
    row->refresh();
    EXPECT_FALSE(row->toggle()->isChecked());
    EXPECT_EQ(changes, QList<bool> { false });

    // A new binding is not a change of the value: the switch shows it silently.
    bool other = true;
    row->rebind(SettingsToggleRow::Binding::to(other), [this](bool v) { changes.append(v); });
    EXPECT_TRUE(row->toggle()->isChecked());
    EXPECT_EQ(changes, QList<bool> { false });
}

TEST_F(SettingsToggleRowTest, ALongKoreanTitleWrapsAndTheSwitchStaysCentredOnIt)
{
    bool value = false;
    const QString title = QStringLiteral("받아쓰기가 끝난 뒤에도 받아쓴 글을 클립보드에 남겨 두어 다른 곳에 다시 붙여 넣을 수 있게 하기");
    auto row = make(title, QStringLiteral("짧은 설명"), std::nullopt, SettingsToggleRow::Binding::to(value), true, 260);
    row->resize(260, row->heightForWidth(260));
    QCoreApplication::processEvents();

    WrappingText* label = row->titleLabel();
    const int oneLine = label->heightForWidth(10'000);
    EXPECT_GT(label->height(), 2 * oneLine) << "the title wraps onto several lines";
    EXPECT_LE(label->geometry().right(), row->toggle()->geometry().left() - 12) << "at least 12 units before the switch";
    const int titleCentre = label->geometry().center().y();
    const int switchCentre = row->toggle()->geometry().center().y();
    EXPECT_LE(std::abs(titleCentre - switchCentre), 1);
    EXPECT_GT(row->detailLabel()->geometry().top(), label->geometry().bottom()) << "the detail goes below the title";
}
