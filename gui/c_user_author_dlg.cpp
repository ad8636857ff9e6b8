/*
 * Builds the supervisor's login dialog: a user-name edit and a masked password edit under fixed
 * labels, between the shared help-button removal and the shared dialog buttons. credentials hands
 * both texts back as one pair.
 */
#include "gui/c_user_author_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/dialog_frame.h"

namespace kelo::gui {

CUserAuthorDlg::CUserAuthorDlg(QWidget* parent)
    : QDialog(parent), user_edit_(new QLineEdit), password_edit_(new QLineEdit)
{
    remove_help_button(*this);
    setWindowTitle(QStringLiteral("用户认证"));
    user_edit_->setMaxLength(60);
    password_edit_->setMaxLength(60);
    // Someone standing behind the supervisor must not read it.
    password_edit_->setEchoMode(QLineEdit::Password);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("监印员登录")));
    // An empty label leaves a blank line between the heading and the fields.
    layout->addWidget(new QLabel(QString()));
    layout->addWidget(new QLabel(QStringLiteral("用户名：")));
    layout->addWidget(user_edit_);
    layout->addWidget(new QLabel(QStringLiteral("密码：")));
    layout->addWidget(password_edit_);
    add_dialog_buttons(*this, *layout);
}

CUserAuthorDlg::~CUserAuthorDlg() = default;

std::pair<std::string, std::string> CUserAuthorDlg::credentials() const
{
    // Reads the edits as they stand when called, so the pair holds whatever was typed up to that
    // moment; toStdString gives UTF-8.
    return {user_edit_->text().toStdString(), password_edit_->text().toStdString()};
}

}  // namespace kelo::gui
