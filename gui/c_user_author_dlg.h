#pragma once
// The supervisor's login: user name and password, at most 60 characters
// each. The password is never shown or logged. GUI thread only.
#include <string>
#include <utility>

#include <QDialog>

class QLineEdit;

namespace kelo::gui {

class CUserAuthorDlg : public QDialog {
    Q_OBJECT

public:
    explicit CUserAuthorDlg(QWidget* parent = nullptr);
    ~CUserAuthorDlg() override;

    // {user name, password} as typed, UTF-8.
    std::pair<std::string, std::string> credentials() const;

    QLineEdit* user_edit() const { return user_edit_; }
    QLineEdit* password_edit() const { return password_edit_; }

private:
    QLineEdit* user_edit_;
    QLineEdit* password_edit_;
};

}  // namespace kelo::gui
