// The window's files: File, Save list as... writes the listed beacons as
// CSV; File, Record reports... writes every report to a CSV file until it is
// chosen again. Both write what `morv monitor --format csv` writes, with the
// same choices for spreadsheets (separator, byte order mark), picked by the
// save dialog's file type. While recording, the status bar says so, with
// the file's name; a file that stops taking reports (a full disk) ends the recording with
// a message that says why and where the reports so far are.
//
// GUI thread only. Owned by the main window, which hands it each report as
// it applies it and tells it when a batch is done.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <wx/frame.h>
#include <wx/menu.h>

#include "core/protocol/beacon_report.h"
#include "core/report/report_recorder.h"

class ReportFiles {
public:
    // `listed` gives the listed beacons in the list's order; `show_recording`
    // shows the name of the file being recorded to (empty: none).
    ReportFiles(wxFrame& frame, std::function<void(const wxString&)> show_recording,
                std::function<std::vector<BeaconReport>()> listed);

    // Adds the two items at the top of `file_menu` and binds them.
    void AddMenuItems(wxMenu& file_menu);

    // One report as the window applied it.
    void NoteReport(const uint8_t* report_bytes);
    // The reports of one batch are noted: what is recorded goes to disk.
    void EndBatch();

    bool recording() const { return recorder.recording(); }

    static const long ID_MENU_SAVE_LIST;
    static const long ID_MENU_RECORD;

private:
    void OnSaveList(wxCommandEvent& event);
    void OnRecord(wxCommandEvent& event);
    void StartRecording();
    void StopRecording(const std::string& reason);
    void ShowRecordingIndicator(bool shown);
    // A save dialog for a CSV file; false when cancelled.
    bool AskForFile(const wxString& title, wxString& path, CsvStyle& style);

    wxFrame& frame;
    std::function<void(const wxString&)> show_recording;
    std::function<std::vector<BeaconReport>()> listed;
    wxMenuItem* record_item = nullptr;
    ReportRecorder recorder;
    // When each beacon (by serial number) was last heard, for the list's file.
    std::map<uint32_t, WallClock::time_point> last_heard;
};
