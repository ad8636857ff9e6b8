/*
 * Shows a grid of the seals' settings, one row per seal under ten headings. Name, category and tag
 * are read-only, while shape, width and height are disabled. Only pressure, the enable box and the
 * ink box can change, and a checked box is locked. values rebuilds a seal_info list from the
 * widgets, with width and height changed by a setting read from the configuration file.
 */
#include "gui/cfg_seals_info_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/paths.h"
#include "app/settings.h"
#include "gui/dialog_frame.h"

namespace kelo::gui {
namespace {

// Shape codes 1 to 3 are list entries 0 to 2; anything else is a rectangle.
int shape_entry(int shape_code)
{
    // For example, code 2 selects entry 1 ("椭圆形"), while 0 or 7 selects entry 3 ("矩形"). values
    // writes back the entry plus 1, so such a code returns as 4.
    return shape_code >= 1 && shape_code <= 3 ? shape_code - 1 : 3;
}

QSpinBox* spin_box(int maximum, int value)
{
    auto* box = new QSpinBox;
    box->setRange(0, maximum);
    box->setValue(value);
    return box;
}

QLineEdit* read_only_edit(const QString& text, int max_length)
{
    auto* edit = new QLineEdit;
    edit->setMaxLength(max_length);
    edit->setText(text);
    edit->setReadOnly(true);
    return edit;
}

QCheckBox* check_box(bool checked)
{
    auto* box = new QCheckBox;
    box->setChecked(checked);
    // A set flag stays set: only an unset one may be switched on.
    box->setEnabled(!checked);
    return box;
}

}  // namespace

CfgSealsInfoDlg::CfgSealsInfoDlg(const std::vector<seal_info>& seals, QWidget* parent) : QDialog(parent)
{
    remove_help_button(*this);
    setWindowTitle(QStringLiteral("设置印章参数"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(10);
    layout->addLayout(grid);

    const QStringList headings = {QStringLiteral("印章号"), QStringLiteral("启用"),    QStringLiteral("印章名称"),
                                  QStringLiteral("印章类别"), QStringLiteral("形状"),   QStringLiteral("宽(mm)"),
                                  QStringLiteral("高(mm)"), QStringLiteral("蘸印泥"), QStringLiteral("盖章压力"),
                                  QStringLiteral("rfid")};
    for (int column = 0; column < headings.size(); ++column)
        grid->addWidget(new QLabel(headings[column]), 0, column, Qt::AlignCenter);

    int row = 1;
    for (const seal_info& seal : seals) {
        auto* allow = check_box(seal.allowseal);
        auto* name = read_only_edit(QString::fromStdString(seal.sealName), 60);
        auto* category = read_only_edit(QString::fromStdString(seal.sealType), 60);
        auto* shape = new QComboBox;
        shape->addItems({QStringLiteral("圆形"), QStringLiteral("椭圆形"), QStringLiteral("三角形"),
                         QStringLiteral("矩形")});
        shape->setCurrentIndex(shape_entry(seal.sealShape));
        shape->setEnabled(false);
        // The range 0 to 60 clamps the shown size: a width of 70 shows as 60.
        auto* width = spin_box(60, seal.width);
        width->setEnabled(false);
        auto* height = spin_box(60, seal.height);
        height->setEnabled(false);
        auto* ink = check_box(seal.Ink != 0);
        auto* pressure = spin_box(5000, seal.press);
        // The tag is shown as uppercase hexadecimal, so 255 becomes "FF"; values parses it back
        // with base 16.
        auto* tag = read_only_edit(QString::number(seal.rfid, 16).toUpper(), 20);

        QWidget* cells[] = {new QLabel(QStringLiteral("  %1:").arg(seal.sealpos)), allow, name, category, shape,
                            width, height, ink, pressure, tag};
        // Ten cells fill the ten heading columns of this row.
        for (int column = 0; column < 10; ++column) grid->addWidget(cells[column], row, column, Qt::AlignCenter);
        ++row;

        allow_boxes_.push_back(allow);
        // The slot number is kept apart because the row label is never read back.
        slot_numbers_.push_back(seal.sealpos);
        name_edits_.push_back(name);
        category_edits_.push_back(category);
        shape_boxes_.push_back(shape);
        width_boxes_.push_back(width);
        height_boxes_.push_back(height);
        ink_boxes_.push_back(ink);
        pressure_boxes_.push_back(pressure);
        tag_edits_.push_back(tag);
    }
    add_dialog_buttons(*this, *layout);
}

CfgSealsInfoDlg::~CfgSealsInfoDlg() = default;

std::vector<seal_info> CfgSealsInfoDlg::values() const
{
    std::vector<seal_info> result;
    for (std::size_t i = 0; i < slot_numbers_.size(); ++i) {
        // The setting is read once for each seal and added to the shown width and height: a shown
        // 40 returns as 46 when the setting is 6.
        const int margin = get_value("KeloSeal", "sealShap", 6, config_file().c_str());
        seal_info seal;
        seal.sealType = category_edits_[i]->text().toStdString();
        seal.sealName = name_edits_[i]->text().toStdString();
        // toUInt gives 0 when the text is empty or is not hexadecimal.
        seal.rfid = tag_edits_[i]->text().toUInt(nullptr, 16);
        seal.press = pressure_boxes_[i]->value();
        seal.height = height_boxes_[i]->value() + margin;
        seal.width = width_boxes_[i]->value() + margin;
        // The list entry plus 1 gives shape codes 1 to 4.
        seal.sealShape = shape_boxes_[i]->currentIndex() + 1;
        seal.Ink = ink_boxes_[i]->isChecked() ? 1 : 0;
        seal.sealpos = slot_numbers_[i];
        seal.allowseal = allow_boxes_[i]->isChecked();
        result.push_back(seal);
    }
    return result;
}

}  // namespace kelo::gui
