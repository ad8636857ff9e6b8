// The seal-parameter dialog's values: the margin "sealShap" of "vqx.ini"
// beside the executable is added to every width and height.
#include <filesystem>
#include <fstream>

#include <QCheckBox>

#include "app/paths.h"
#include "gui/cfg_seals_info_dlg.h"
#include "gui_test_support.h"

namespace kelo::gui {
namespace {

using SealsInfoValues = test::gui_fixture;

struct margin_case {
    const char* ini;  // nullptr: no file at all
    int width;
    int height;
};

// One test, so that no other test of this program touches the file meanwhile.
TEST_F(SealsInfoValues, AddTheMarginToWidthAndHeight)
{
    const std::string ini = config_file();
    const margin_case cases[] = {
        {"[KeloSeal]\nsealShap=6\n", 46, 36},
        {"[KeloSeal]\nPort=8087\n", 46, 36},  // key absent: 6
        {nullptr, 46, 36},                    // file absent: 6
        {"[KeloSeal]\nsealShap=0\n", 40, 30},
    };
    seal_info in;
    in.sealType = "公章";
    in.sealName = "财务专用章";
    in.rfid = 0xFFFFFFF0u;
    in.press = 1500;
    in.width = 40;
    in.height = 30;
    in.sealShape = 7;
    in.Ink = 0;
    in.sealpos = 4;
    in.allowseal = false;

    for (const margin_case& c : cases) {
        std::filesystem::remove(ini);
        if (c.ini != nullptr) std::ofstream(ini) << c.ini;
        CfgSealsInfoDlg dialog({in});
        dialog.allow_boxes()[0]->setChecked(true);
        const std::vector<seal_info> out = dialog.values();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].width, c.width) << (c.ini ? c.ini : "no file");
        EXPECT_EQ(out[0].height, c.height) << (c.ini ? c.ini : "no file");
        EXPECT_EQ(out[0].sealType, "公章");
        EXPECT_EQ(out[0].sealName, "财务专用章");
        EXPECT_EQ(out[0].rfid, 0xFFFFFFF0u);
        EXPECT_EQ(out[0].press, 1500);
        EXPECT_EQ(out[0].sealShape, 4);  // shown as a rectangle, returned as one
        EXPECT_EQ(out[0].Ink, 0);
        EXPECT_EQ(out[0].sealpos, 4);
        EXPECT_TRUE(out[0].allowseal);
    }
    std::filesystem::remove(ini);
}

}  // namespace
}  // namespace kelo::gui
