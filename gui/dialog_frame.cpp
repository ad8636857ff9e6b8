/*
 * Two helpers that give each operator dialog the same frame: a title bar without the context-help
 * button, and a last row whose buttons end the dialog.
 */
#include "gui/dialog_frame.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace kelo::gui {

void remove_help_button(QDialog& dialog)
{
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void add_dialog_buttons(QDialog& dialog, QVBoxLayout& layout)
{
    auto* buttons = new QDialogButtonBox(&dialog);
    // QDialogButtonBox emits accepted for YesRole and rejected for NoRole, which is what the two
    // connections below rely on.
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::YesRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::NoRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout.addWidget(buttons);
}

}  // namespace kelo::gui
