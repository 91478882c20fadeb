/*
 * Writes beacon data to CSV files in two ways, both chosen from the File menu: a one-time save of
 * the listed beacons and a running record of incoming reports. NoteReport takes raw reports one by
 * one, remembers when each serial number was last heard and passes the report to the recorder;
 * EndBatch then flushes what the batch added. The save joins the rows from the listed callback
 * with those remembered times. Recording ends by the menu or by a failed flush, and both ways go
 * through StopRecording, which resets the indicator and the menu tick.
 */
#include "gui/report_files.h"

#include <fstream>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "core/report/csv_text.h"

const long ReportFiles::ID_MENU_SAVE_LIST = wxNewId();
const long ReportFiles::ID_MENU_RECORD = wxNewId();

namespace {

// The file types of the save dialog, in the order of its wildcard: the
// choices `morv monitor` offers with --separator and --excel. A person's
// files end up in a spreadsheet whatever their type: names that would be
// taken for a formula are guarded in every one.
const CsvStyle FILE_STYLES[] = {
    {',', false, true},  // plain CSV
    {';', true, true},   // most European Excel versions: decimal commas too
    {'\t', false, true},
};

wxString FileTypes()
{
    return _("CSV, comma separated (*.csv)|*.csv") + "|" +
           _("CSV for Excel, semicolon separated with a byte order mark (*.csv)|*.csv") + "|" +
           _("Tab separated (*.tsv)|*.tsv");
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str().data());
}

}  // namespace

ReportFiles::ReportFiles(wxFrame& frame_, std::function<void(const wxString&)> show_recording_,
                         std::function<std::vector<BeaconReport>()> listed_)
    : frame(frame_), show_recording(std::move(show_recording_)), listed(std::move(listed_))
{
}

void ReportFiles::AddMenuItems(wxMenu& file_menu)
{
    // The items go in front of what the menu already holds: save at 0, record at 1, separator at
    // 2, so a former first item ends up at 3.
    size_t position = 0;
    file_menu.Insert(position++, ID_MENU_SAVE_LIST, _("&Save list as...\tCtrl+S"),
                     _("Save the listed beacons as a CSV file"));
    record_item = file_menu.InsertCheckItem(position++, ID_MENU_RECORD, _("&Record reports...\tCtrl+R"),
                                            _("Write every beacon report to a CSV file until chosen again"));
    file_menu.InsertSeparator(position);
    // Both bindings keep a pointer to this object, so it must live as long as the frame can
    // deliver menu events.
    frame.Bind(wxEVT_MENU, &ReportFiles::OnSaveList, this, ID_MENU_SAVE_LIST);
    frame.Bind(wxEVT_MENU, &ReportFiles::OnRecord, this, ID_MENU_RECORD);
}

void ReportFiles::NoteReport(const uint8_t* report_bytes)
{
    BeaconReport report;
    // A report that does not decode leaves no trace: neither its time nor a recorded line.
    if (!decode_beacon_report(report_bytes, &report))
        return;
    // Read once, so the saved list and the recording give the same time for this report.
    const WallClock::time_point now = WallClock::now();
    last_heard[report.serial_number] = now;
    recorder.add(report, now);
}

void ReportFiles::EndBatch()
{
    if (!recorder.recording())
        return;
    const std::string reason = recorder.flush();
    if (!reason.empty())
        StopRecording(reason);
}

// On cancel, returns false with path and style untouched.
bool ReportFiles::AskForFile(const wxString& title, wxString& path, CsvStyle& style)
{
    wxFileDialog dialog(&frame, title, wxEmptyString, wxEmptyString, FileTypes(),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    const int type = dialog.GetFilterIndex();
    // The filter index picks the style: 1 gives the semicolon style, while an index outside the
    // table, such as -1 or 3, falls back to the comma style.
    style = FILE_STYLES[type >= 0 && type < static_cast<int>(std::size(FILE_STYLES)) ? type : 0];
    return true;
}

void ReportFiles::OnSaveList(wxCommandEvent&)
{
    wxString path;
    CsvStyle style;
    if (!AskForFile(_("Save list as"), path, style))
        return;
    std::vector<TimedReport> rows;
    for (const BeaconReport& report : listed()) {
        const auto heard = last_heard.find(report.serial_number);
        // A listed beacon with no remembered time is saved with the current time.
        rows.push_back({report, heard != last_heard.end() ? heard->second : WallClock::now()});
    }
    const std::string text = beacon_csv_file(rows, style);
    std::ofstream file(Utf8(path), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed before the test, so that an error held back by buffering shows up too; a failed open
    // also ends here.
    file.flush();
    if (!file) {
        wxMessageBox(wxString::Format(_("The list could not be saved to %s."), path), _("Save list as"),
                     wxOK | wxICON_ERROR, &frame);
    }
}

void ReportFiles::OnRecord(wxCommandEvent&)
{
    if (recorder.recording())
        StopRecording(recorder.stop());
    else
        StartRecording();
    // The click has already flipped the tick, so it is set again from the recorder: after a
    // cancelled file dialog it goes back to off.
    record_item->Check(recorder.recording());
}

void ReportFiles::StartRecording()
{
    wxString path;
    CsvStyle style;
    if (!AskForFile(_("Record reports to"), path, style))
        return;
    const std::string reason = recorder.start(Utf8(path), style);
    if (!reason.empty()) {
        wxMessageBox(wxString::Format(_("Reports cannot be recorded to %s: %s."), path,
                                      wxString::FromUTF8(reason.c_str())),
                     _("Record reports"), wxOK | wxICON_ERROR, &frame);
        return;
    }
    ShowRecordingIndicator(true);
}

void ReportFiles::StopRecording(const std::string& reason)
{
    const wxString path = wxString::FromUTF8(recorder.path().c_str());
    ShowRecordingIndicator(false);
    if (record_item)
        record_item->Check(false);
    // An empty reason means a normal stop, which needs no message.
    if (reason.empty())
        return;
    // Shown once the report batch that failed is done with.
    const wxString message = wxString::Format(
        _("Recording stopped: %s could not take more reports (%s). The reports written before are in the file."),
        path, wxString::FromUTF8(reason.c_str()));
    // A modal box runs its own event loop, which could deliver further reports in mid-batch. The
    // message is captured by value because this call returns before the box opens.
    frame.CallAfter([this, message] {
        wxMessageBox(message, _("Record reports"), wxOK | wxICON_ERROR, &frame);
    });
}

void ReportFiles::ShowRecordingIndicator(bool shown)
{
    show_recording(shown ? wxFileName(wxString::FromUTF8(recorder.path().c_str())).GetFullName() : wxString());
}
