// The operator dialogs: titles, rows, ranges, button roles and values.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "gui/c_user_author_dlg.h"
#include "gui/cfg_press_time_dlg.h"
#include "gui/cfg_seal_stock_switch_dlg.h"
#include "gui/cfg_seals_info_dlg.h"
#include "gui/choose_slot_and_angle_dlg.h"
#include "gui_test_support.h"
#include "support/case_name.h"

namespace kelo::gui {
namespace {

using namespace std::chrono_literals;

using Dialogs = test::gui_fixture;

// findChildren searches recursively, so labels inside nested layouts and widgets are included.
QStringList label_texts(const QDialog& dialog)
{
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts.append(label->text());
    return texts;
}

TEST_F(Dialogs, PressureValuesAreClampedToTheirRange)
{
    // 6000 is clamped to 5000 and −5 to 0, so the range is 0 to 5000; one "N号印章:" row per value.
    CfgPressTimeDlg dialog({1000, 6000, -5, 0, 5000, 2500});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设置印章压力值"));
    EXPECT_EQ(dialog.values(), (std::vector<int>{1000, 5000, 0, 0, 5000, 2500}));
    const QStringList labels = label_texts(dialog);
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(labels.contains(QStringLiteral("%1号印章:").arg(i))) << i;
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
}

struct button_case {
    const char* name;
    const char* button;
    int result;
};

void PrintTo(const button_case& c, std::ostream* os)
{
    *os << c.name;
}

class DialogButtons : public Dialogs, public ::testing::WithParamInterface<button_case> {};

// The same dialog serves both cases: only the clicked button and the expected exec() result
// differ.
TEST_P(DialogButtons, EndTheDialog)
{
    ChooseSlotAndAngleDlg dialog(6);
    op.expect({QStringLiteral("选择印章和角度"), QString(), QString::fromUtf8(GetParam().button)});
    EXPECT_EQ(dialog.exec(), GetParam().result);
    EXPECT_TRUE(op.mismatches().isEmpty()) << op.mismatches().join('\n').toStdString();
    // Both buttons with their roles: "确定" yes, "取消" no.
    const auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->buttonRole(box->buttons()[0]), QDialogButtonBox::YesRole);
    EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("确定"));
    EXPECT_EQ(box->buttonRole(box->buttons()[1]), QDialogButtonBox::NoRole);
    EXPECT_EQ(box->buttons()[1]->text(), QStringLiteral("取消"));
}

INSTANTIATE_TEST_SUITE_P(Roles, DialogButtons,
                         ::testing::Values(button_case{"ok", "确定", QDialog::Accepted},
                                           button_case{"cancel", "取消", QDialog::Rejected}),
                         kelo::test::case_name());

TEST_F(Dialogs, LoginHidesThePasswordAndCutsLongInput)
{
    CUserAuthorDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("用户认证"));
    EXPECT_EQ(dialog.password_edit()->echoMode(), QLineEdit::Password);
    // Seventy characters are cut to sixty by the edit itself.
    dialog.user_edit()->setText(QString(70, QLatin1Char('u')));
    EXPECT_EQ(dialog.user_edit()->text().size(), 60);
    dialog.user_edit()->setText(QStringLiteral("监印员"));
    dialog.password_edit()->setText(QStringLiteral("密码1"));
    const auto credentials = dialog.credentials();
    EXPECT_EQ(credentials.first, "监印员");
    EXPECT_EQ(credentials.second, "密码1");
    // Nothing on screen shows the typed password.
    for (const QString& text : label_texts(dialog)) EXPECT_FALSE(text.contains(QStringLiteral("密码1")));
}

TEST_F(Dialogs, LockSwitchesComeBackAsGiven)
{
    CfgSealStockSwitchDlg dialog({1, 0, 1});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("解锁印章"));
    EXPECT_EQ(dialog.values(), (std::vector<int>{1, 0, 1}));
    // A slider set to 5 holds 1, the top of the switch range, and values() reads the sliders back.
    dialog.sliders()[1]->setValue(5);  // clamped to the switch's range
    EXPECT_EQ(dialog.values(), (std::vector<int>{1, 1, 1}));
    const QStringList labels = label_texts(dialog);
    EXPECT_TRUE(labels.contains(QStringLiteral("印章")));
    EXPECT_TRUE(labels.contains(QStringLiteral("锁定/解锁")));
    EXPECT_TRUE(labels.contains(QStringLiteral("3号印章:")));
}

TEST_F(Dialogs, SlotAndAngleComeBackAsAngleThenSlot)
{
    ChooseSlotAndAngleDlg dialog(6);
    ASSERT_EQ(dialog.slot_box()->count(), 6);
    EXPECT_EQ(dialog.slot_box()->itemText(5), QStringLiteral("6号印章"));
    // The defaults are angle 0 and slot 1, so the first item stands for slot 1.
    EXPECT_EQ(dialog.values(), std::make_pair(0, 1));
    // Index 2 is the third item, so the slot comes back as 3: slots count from 1.
    dialog.slot_box()->setCurrentIndex(2);
    dialog.angle_box()->setCurrentText(QStringLiteral("180"));
    EXPECT_EQ(dialog.values(), std::make_pair(180, 3));
}

// Only slot, shape, tag, flag and ink vary; the width of 70 is over the width box's maximum on
// purpose.
seal_info seal(int slot, int shape, std::uint32_t rfid, bool allowed, int ink)
{
    seal_info s;
    s.sealType = "公章";
    s.sealName = "测试定位章";
    s.rfid = rfid;
    s.press = 1200;
    s.width = 70;
    s.height = 30;
    s.sealShape = shape;
    s.Ink = ink;
    s.sealpos = slot;
    s.allowseal = allowed;
    return s;
}

TEST_F(Dialogs, SealRowsShowShapeTagAndFlags)
{
    // Tag 2748 is 0xABC and is shown in hex; 0 shows as "0", and 0xFFFFFFF0 in full, with no sign.
    CfgSealsInfoDlg dialog({seal(1, 3, 2748, true, 1), seal(2, 7, 0, false, 0), seal(3, 1, 0xFFFFFFF0u, true, 0)});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("设置印章参数"));
    EXPECT_EQ(dialog.shape_boxes()[0]->currentText(), QStringLiteral("三角形"));
    EXPECT_EQ(dialog.shape_boxes()[1]->currentText(), QStringLiteral("矩形"));
    EXPECT_EQ(dialog.shape_boxes()[2]->currentText(), QStringLiteral("圆形"));
    EXPECT_EQ(dialog.tag_edits()[0]->text(), QStringLiteral("ABC"));
    EXPECT_EQ(dialog.tag_edits()[1]->text(), QStringLiteral("0"));
    EXPECT_EQ(dialog.tag_edits()[2]->text(), QStringLiteral("FFFFFFF0"));
    EXPECT_TRUE(dialog.tag_edits()[0]->isReadOnly());
    EXPECT_EQ(dialog.width_boxes()[0]->value(), 60);  // 70 mm clamped to the box
    EXPECT_FALSE(dialog.width_boxes()[0]->isEnabled());
    // A set flag cannot be cleared; an unset one can be set.
    EXPECT_TRUE(dialog.allow_boxes()[0]->isChecked());
    EXPECT_FALSE(dialog.allow_boxes()[0]->isEnabled());
    EXPECT_FALSE(dialog.allow_boxes()[1]->isChecked());
    EXPECT_TRUE(dialog.allow_boxes()[1]->isEnabled());
    // Ink 1 locks the ink box and ink 0 leaves it editable, just as the allow flag does for its
    // box.
    EXPECT_FALSE(dialog.ink_boxes()[0]->isEnabled());
    EXPECT_TRUE(dialog.ink_boxes()[1]->isEnabled());
    EXPECT_EQ(dialog.pressure_boxes()[0]->maximum(), 5000);
    // The second row's label is its number with leading spaces and a colon.
    EXPECT_TRUE(label_texts(dialog).contains(QStringLiteral("  2:")));
}

}  // namespace
}  // namespace kelo::gui
