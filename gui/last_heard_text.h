// What the window tells about a beacon's silence, in the user's language:
// when it was last heard, how often it is expected to send, and whether it
// is lost or its values are from before the dongle went away. The row's
// tooltip shows it.
#pragma once

#include <chrono>

#include <wx/datetime.h>
#include <wx/string.h>

#include "core/table/beacon_record.h"

struct LastHeard {
    std::chrono::milliseconds silence{0};  // since its last report
    wxDateTime now;                        // the wall clock now
    bool from_before = false;  // listed when the dongle went, not heard since
};

// Lines joined by "\n":
//   "Last heard 12 seconds ago, at 10:32:05"
//   "Sends every 15 seconds" (a battery beacon: that no interval is known)
//   "Lost: not heard for 3 of its intervals" (only when lost)
//   "Not heard since the dongle was lost" (only when from before)
wxString LastHeardText(const BeaconRecord& record, const LastHeard& heard);

// "The dongle was unplugged at 10:32:05: the values below are from before."
// (`unplugged` false: the connection was lost with the dongle still there.)
wxString DongleLostText(const wxDateTime& lost_at, bool unplugged);
