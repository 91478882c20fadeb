// File, Save list as... and File, Record reports... through the window's
// own keys: the files they write, the recording indicator, and a disk that
// takes nothing.
#include "tests/gui/beacon_window_support.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <wx/filedlg.h>

using namespace beacon_window;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

// Answers the save dialog with a path and a file type.
class ExpectSaveDialog : public wxExpectModalBase<wxFileDialog, ExpectSaveDialog> {
public:
    ExpectSaveDialog(std::string path, int file_type, bool* shown)
        : path_(std::move(path)), file_type_(file_type), shown_(shown)
    {
    }

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        *shown_ = true;
        dialog->SetPath(path_);
        dialog->SetFilterIndex(file_type_);
        // GTK's chooser takes the folder in asynchronously; until it has,
        // the dialog has no path to give.
        pump_until([&] { return dialog->GetPath() == path_; }, INPUT_TIMEOUT_MS);
        return wxID_OK;
    }

private:
    std::string path_;
    int file_type_;
    bool* shown_;
};

// Answers a message box with OK and keeps its text.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    explicit ExpectMessage(wxString* message) : message_(message) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        *message_ = dialog->GetMessage();
        return wxID_OK;
    }

private:
    wxString* message_;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

constexpr int TYPE_COMMA = 0;
constexpr int TYPE_EXCEL = 1;

class ReportFilesTest : public BeaconWindowTest {
protected:
    void SetUp() override
    {
        BeaconWindowTest::SetUp();
        char dir[] = "/tmp/morv-files-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
    }
    void TearDown() override
    {
        BeaconWindowTest::TearDown();
        for (const std::string& file : files)
            std::remove(file.c_str());
        rmdir(folder.c_str());
    }

    std::string File(const std::string& name)
    {
        files.push_back(folder + "/" + name);
        return files.back();
    }

    // The menu item's key, typed into the list as a person would.
    void PressCtrl(char key)
    {
        // Without a window manager the keyboard goes where the pointer is.
        MoveTo(List().GetScreenRect().GetPosition() + wxPoint(40, 60));
        input.Char(key, wxMOD_CONTROL);
    }

    // Ctrl+`key` answered in the save dialog with `path` and `file_type`.
    void ChooseFile(char key, const std::string& path, int file_type)
    {
        bool shown = false;
        wxTEST_DIALOG((PressCtrl(key), pump_until([&] { return shown; }, INPUT_TIMEOUT_MS)),
                      ExpectSaveDialog(path, file_type, &shown).Describe("the save dialog"));
        ASSERT_TRUE(shown);
        pump_for(50);
    }

    wxStatusBar& StatusBar() const { return *probe(frame).status_bar(); }

    std::string folder;
    std::vector<std::string> files;
};

TEST_F(ReportFilesTest, SaveListWritesTheListedBeaconsInListOrderForExcel)
{
    OpenWindow();
    // Names as anything that transmits may choose them: a formula and a
    // terminal's title sequence.
    PostAndApply({interval_report(2002, "SECOND", 9, 0, -70), battery_report(1001, "FIRST", 31, -4, -60),
                  interval_report(3003, "=1+2", 9, -10, -52), interval_report(3004, "\x1b]0;PWN\x07", 9, 0, -61)});
    ASSERT_TRUE(WaitRows(4));
    const std::string path = File("list.csv");
    ChooseFile('s', path, TYPE_EXCEL);
    ASSERT_TRUE(pump_until([&] { return !read_file(path).empty(); }, INPUT_TIMEOUT_MS));

    const std::string text = read_file(path);
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "the byte order mark Excel needs";
    const std::vector<std::string> lines = lines_of(text.substr(3));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "time;serial;name;kind;interval_s;battery_v;tx_dbm;rssi_dbm");
    // Rows in the list's order, each with the time its beacon was last heard.
    for (int row = 0; row < 4; ++row) {
        const std::string& line = lines[static_cast<size_t>(row) + 1];
        // The list pads the serial number; the file has it as morv writes it.
        const std::string serial = std::to_string(std::stoul(Cell(row, 2).ToStdString()));
        EXPECT_NE(line.find(";" + serial + ";"), std::string::npos) << line;
        EXPECT_EQ(line.find("T"), 10u) << line;
    }
    // A German Excel's decimal comma; the numbers the program writes stay
    // numbers, a name Excel would compute is guarded as text, controls are
    // made safe.
    EXPECT_NE(text.find("1001;FIRST;battery;;3,1;-4;-60"), std::string::npos) << text;
    EXPECT_NE(text.find("2002;SECOND;interval;9;;0;-70"), std::string::npos) << text;
    EXPECT_NE(text.find("3003;\"'=1+2\";interval;9;;-10;-52"), std::string::npos) << text;
    EXPECT_NE(text.find("3004;\"\xEF\xBF\xBD]0;PWN\xEF\xBF\xBD\";interval;9;;0;-61"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST_F(ReportFilesTest, RecordingWritesEveryReportUntilChosenAgainAndSaysSoMeanwhile)
{
    OpenWindow();
    ASSERT_EQ(StatusBar().GetFieldsCount(), 1);
    const std::string path = File("reports.csv");
    ChooseFile('r', path, TYPE_COMMA);
    ASSERT_TRUE(pump_until([&] { return StatusBar().GetFieldsCount() == 2; }, INPUT_TIMEOUT_MS));
    EXPECT_EQ(StatusBar().GetStatusText(1), "Recording to reports.csv");

    // Every report, also those that change nothing the list shows.
    std::vector<Report> reports;
    for (int i = 0; i < 200; ++i)
        reports.push_back(interval_report(static_cast<uint32_t>(3000 + i % 4), "REC", 5, 0,
                                          static_cast<int8_t>(-40 - i % 3)));
    PostAndApply(reports);

    PressCtrl('r');  // stops: no dialog
    ASSERT_TRUE(pump_until([&] { return StatusBar().GetFieldsCount() == 1; }, INPUT_TIMEOUT_MS));
    PostAndApply({interval_report(3999, "AFTER", 5, 0, -40)});

    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[0], "time,serial,name,kind,interval_s,battery_v,tx_dbm,rssi_dbm");
    for (size_t i = 0; i < reports.size(); ++i) {
        const std::string expected = "," + std::to_string(3000 + i % 4) + ",REC,interval,5,,0," +
                                     std::to_string(-40 - static_cast<int>(i % 3));
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].find(',')), expected) << "report " << i;
    }
}

// The recording's field stays while reports come and rows fade, beside the
// count of beacons without a row, at a narrow and a wide window: its text
// in full where it fits, else with the file's name shortened in the middle,
// and the link's text keeps half the bar.
TEST_F(ReportFilesTest, TheStatusBarShowsTheRecordingAndItsFileWhileItRuns)
{
    struct BarCase {
        const char* what;
        int width;
        std::string file;
        uint32_t beacons;  // more than MAX_BEACONS: a count field too
    };
    const BarCase cases[] = {
        {"narrow", 794, "reports.csv", 3},
        {"narrow, long name, beacons without a row", 794,
         "walk-of-the-north-building-third-floor-stairs-and-plant-room-2027-01-05.csv", 35},
        {"wide, beacons without a row", 1400, "reports.csv", 35},
        {"wide, long name", 1400, "walk-of-the-north-building-third-floor-stairs-and-plant-room-2027-01-05.csv", 3},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.what);
        OpenWindow();
        frame->SetSize(c.width, frame->GetSize().y);
        ASSERT_TRUE(pump_until([&] { return StatusBar().GetSize().x >= c.width - 20; }, INPUT_TIMEOUT_MS));
        ChooseFile('r', File(c.file), TYPE_COMMA);
        const auto recording_field = [&] {
            for (int field = 0; field < StatusBar().GetFieldsCount(); ++field)
                if (StatusBar().GetStatusText(field).StartsWith("Recording to "))
                    return field;
            return -1;
        };
        // Reports, the count of beacons without a row, and the rows fading:
        // everything else that writes to the bar has its turn.
        for (int round = 0; round < 3; ++round) {
            std::vector<Report> reports;
            for (uint32_t i = 0; i < c.beacons; ++i)
                reports.push_back(interval_report(5000 + i, "REC", 5, 0, -50));
            PostAndApply(reports);
            pump_for(1200);
            ASSERT_GE(recording_field(), 1) << "round " << round;
        }
        const int field = recording_field();
        const wxString text = StatusBar().GetStatusText(field);
        wxRect rect;
        ASSERT_TRUE(StatusBar().GetFieldRect(field, rect));
        EXPECT_LE(StatusBar().GetTextExtent(text).x, rect.width) << "the text fits its field: " << text;
        EXPECT_TRUE(text.EndsWith(".csv")) << text;
        if (wxString("Recording to " + c.file).length() == text.length()) {
            EXPECT_EQ(text, "Recording to " + c.file);
        } else {
            EXPECT_TRUE(text.StartsWith("Recording to walk-of")) << text;
        }
        if (c.beacons > MAX_BEACONS) {
            EXPECT_EQ(StatusBar().GetStatusText(1), "30 listed, 5 more heard");
        }
        wxRect link;
        ASSERT_TRUE(StatusBar().GetFieldRect(0, link));
        EXPECT_GE(link.width, StatusBar().GetClientSize().x / 2 - 10) << "the link's text keeps its room";
        std::printf("[figure] %d px: \"%s\" in %d px of %d\n", c.width, text.utf8_str().data(), rect.width,
                    StatusBar().GetClientSize().x);

        PressCtrl('r');  // stops: no dialog
        ASSERT_TRUE(pump_until([&] { return recording_field() < 0; }, INPUT_TIMEOUT_MS));
        frame->Destroy();
        ASSERT_TRUE(pump_until([&] { return !frame; }, CLOSE_TIMEOUT_MS));
    }
}

TEST_F(ReportFilesTest, AFullDiskStopsTheRecordingWithAMessageThatSaysWhy)
{
    OpenWindow();
    // /dev/full takes the file's creation and refuses every write (ENOSPC).
    ChooseFile('r', "/dev/full", TYPE_COMMA);
    ASSERT_EQ(StatusBar().GetFieldsCount(), 2);
    wxString message;
    wxTEST_DIALOG((Post(interval_report(4001, "FULL", 5, 0, -40)),
                   pump_until([&] { return !message.empty(); }, INPUT_TIMEOUT_MS)),
                  ExpectMessage(&message).Describe("the recording's failure"));
    EXPECT_NE(message.Find("/dev/full"), wxNOT_FOUND) << message;
    EXPECT_NE(message.Find("No space left on device"), wxNOT_FOUND) << message;
    EXPECT_EQ(StatusBar().GetFieldsCount(), 1) << "the indicator is gone";
    const wxMenuItem* item = frame->GetMenuBar()->FindItem(ReportFiles::ID_MENU_RECORD);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->IsChecked());
}

}  // namespace
