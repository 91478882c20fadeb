// The status bar's fields, laid out in one place: the link's text first,
// taking the room left; then, while there is something to say, how many
// heard beacons have no row; then that a recording runs, and into which
// file. Each of the later fields is as wide as its text, and together they
// leave the link's text at least half of the bar; a file name too long for
// its share is shortened in the middle, so its start and its extension stay
// in view.
//
// GUI thread only. Owned by the main window; the bar belongs to the window
// tree and outlives this object.
#pragma once

#include <wx/statusbr.h>
#include <wx/string.h>

class StatusFields {
public:
    explicit StatusFields(wxStatusBar& bar);
    ~StatusFields();
    StatusFields(const StatusFields&) = delete;
    StatusFields& operator=(const StatusFields&) = delete;

    void SetLinkText(const wxString& text);
    // Empty: the field goes.
    void SetListedCount(const wxString& text);
    // The name of the file being recorded to; empty: no recording runs.
    void SetRecording(const wxString& file_name);

    // The field that shows the recording, or -1.
    int RecordingField() const;

private:
    void Layout();
    void OnSize(wxSizeEvent& event);

    wxStatusBar& bar_;
    wxString link_;
    wxString listed_;
    wxString recording_name_;
};
