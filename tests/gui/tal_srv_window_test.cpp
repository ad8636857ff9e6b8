// The maintenance window with the real hub and a seal service without a
// machine: an action on the menu and on the tool bar is one action, run once
// from either place and disabled in both while it runs.
#include "gui/tal_srv_window.h"

#include <future>

#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "gui/action_runner.h"
#include "support/case_name.h"
#include "window_test_support.h"

namespace kelo::gui {
namespace {

using namespace std::chrono_literals;
using test::process_events_until;

class MaintenanceWindow : public test::window_fixture {
protected:
    TalSrvWindow& window() { return hub->srv_window(); }

    // The entry with this text in the menus, their submenus included.
    static QAction* menu_entry(const QList<QAction*>& entries, const QString& text)
    {
        for (QAction* a : entries) {
            if (a->menu() != nullptr) {
                if (QAction* found = menu_entry(a->menu()->actions(), text)) return found;
            } else if (a->text() == text) {
                return a;
            }
        }
        return nullptr;
    }
    QAction* menu_entry(const QString& text) { return menu_entry(window().menuBar()->actions(), text); }

    QAction* bar_entry(const QString& text)
    {
        for (QAction* a : window().action_toolbar()->actions()) {
            if (a->text() == text) return a;
        }
        return nullptr;
    }
    QToolButton* bar_button(QAction* entry)
    {
        return qobject_cast<QToolButton*>(window().action_toolbar()->widgetForAction(entry));
    }
};

TEST_F(MaintenanceWindow, ToolBarHoldsTheMenusOwnActions)
{
    for (const char* text : {"开进纸门", "退出系统", "关于"}) {
        SCOPED_TRACE(text);
        QAction* on_bar = bar_entry(QString::fromUtf8(text));
        ASSERT_NE(on_bar, nullptr);
        EXPECT_EQ(on_bar, menu_entry(QString::fromUtf8(text)));
    }
}

// Where the operator starts "开进纸门".
struct place_case {
    const char* name;
    bool tool_bar;  // else the menu "操作"
};

void PrintTo(const place_case& c, std::ostream* os)
{
    *os << c.name;
}

class FromEitherPlace : public MaintenanceWindow, public ::testing::WithParamInterface<place_case> {
protected:
    // The action as the place hands it on, and a press of the place later,
    // from the event loop.
    QAction* entry()
    {
        return GetParam().tool_bar ? bar_entry(QStringLiteral("开进纸门")) : menu_entry(QStringLiteral("开进纸门"));
    }
    void press_later()
    {
        if (GetParam().tool_bar) {
            QToolButton* button = bar_button(entry());
            ASSERT_NE(button, nullptr);
            QTimer::singleShot(0, button, &QToolButton::click);
        } else {
            trigger_later(entry());
        }
    }
};

TEST_P(FromEitherPlace, RunsOnceAndIsDisabledInBothPlaces)
{
    show_window(1);
    ASSERT_NE(entry(), nullptr);

    // No machine: the step runs once and fails once.
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("打开进纸门错误："), QStringLiteral("OK")});
    press_later();
    expect_answered();
    ASSERT_TRUE(process_events_until([&] { return !hub->actions().busy(); }, 10s));
    process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(op.count_seen(QStringLiteral("打开进纸门错误：")), 1);

    // While a step it started runs, the menu's entry and the tool bar's
    // button are both disabled (a menu passes over a disabled entry), and
    // a press of the button does nothing.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    int ran = 0;
    ASSERT_TRUE(hub->actions().run(
        window(), entry(),
        [held, &ran] {
            held.wait();
            return ++ran;
        },
        [](int) {}));
    QAction* in_menu = menu_entry(QStringLiteral("开进纸门"));
    QToolButton* button = bar_button(bar_entry(QStringLiteral("开进纸门")));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(in_menu->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    const std::size_t boxes = op.seen().size();
    QTimer::singleShot(0, button, &QToolButton::click);
    process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(op.seen().size(), boxes);

    release.set_value();
    ASSERT_TRUE(process_events_until([&] { return !hub->actions().busy(); }, 10s));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(in_menu->isEnabled());
    EXPECT_TRUE(button->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Places, FromEitherPlace,
                         ::testing::Values(place_case{"menu", false}, place_case{"tool_bar", true}),
                         kelo::test::case_name());

}  // namespace
}  // namespace kelo::gui
