// Test main for window tests: the toolkit is initialised once for the whole
// run (it needs a display: the tests run under Xvfb), without a main loop;
// the tests run events themselves through gui_test::pump_until.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/app.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "tests/gui/gui_test_support.h"

namespace {

class GuiTestApp : public wxApp {
public:
    bool OnInit() override
    {
        // Windows come and go test by test; the last one closing is no exit.
        SetExitOnFrameDelete(false);
        return true;
    }
};

// Every test opens the window as on the first run: what an earlier test's
// window kept (a sort, a size) is wiped before the next test starts.
class ForgetLayoutBetweenTests : public testing::EmptyTestEventListener {
public:
    explicit ForgetLayoutBetweenTests(std::string folder) : folder_(std::move(folder)) {}

    void OnTestStart(const testing::TestInfo&) override
    {
        // The configuration object writes what it holds when it dies: first
        // let it go, then wipe the files.
        delete wxConfigBase::Set(nullptr);
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
        gui_test::use_config_folder(folder_);
    }

private:
    std::string folder_;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // The windows keep their layout in the toolkit's configuration: never in
    // the user's. Each test that looks at it takes a folder of its own.
    char config_home[] = "/tmp/morv-gui-tests-config-XXXXXX";
    if (!mkdtemp(config_home)) {
        perror("mkdtemp");
        return 1;
    }
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot initialise the toolkit (no display?)\n");
        return 1;
    }
    setenv("MORV_GUI_TEST_CONFIG", config_home, 1);
    gui_test::use_config_folder(config_home);
    testing::UnitTest::GetInstance()->listeners().Append(new ForgetLayoutBetweenTests(config_home));
    int result = 0;
    {
        // An active event loop makes wxYield and the timers behave as in the program.
        wxGUIEventLoop loop;
        wxEventLoopActivator activate(&loop);
        result = RUN_ALL_TESTS();
    }
    delete wxConfigBase::Set(nullptr);
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::filesystem::remove_all(config_home);
    return result;
}
