/*
 * Turns a beacon's silence and the loss of the dongle into translated sentences. The caller passes
 * in the times and flags, so nothing here reads the clock or keeps state; both public functions
 * print times through one helper.
 */
#include "gui/last_heard_text.h"

#include <optional>

#include <wx/intl.h>
#include <wx/translation.h>

#include "core/table/beacon_silence.h"

namespace {

// The time of day as the rest of the program shows it: 10:32:05.
wxString TimeOfDay(const wxDateTime& time)
{
    return time.FormatISOTime();
}

}  // namespace

wxString LastHeardText(const BeaconRecord& record, const LastHeard& heard)
{
    // The cast drops the fraction: 12,900 ms counts as 12 seconds.
    const auto seconds = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(heard.silence).count());
    // Subtracts the full milliseconds, not the cut seconds: 12,900 ms before 10:32:17.500 is
    // 10:32:04.600, shown as 10:32:04.
    const wxDateTime at = heard.now - wxTimeSpan::Milliseconds(heard.silence.count());
    wxString text = wxString::Format(
        wxPLURAL("Last heard %u second ago, at %s", "Last heard %u seconds ago, at %s", seconds), seconds,
        TimeOfDay(at));

    // Each further line brings its own leading newline, so the text never ends with one.
    text += wxT("\n");
    const std::optional<uint32_t> interval = expected_interval_s(record);
    if (interval)
        text += wxString::Format(wxPLURAL("Sends every %u second", "Sends every %u seconds", *interval),
                                 static_cast<unsigned>(*interval));
    else
        text += _("Sends battery reports: no sending interval is known, so it is never shown as lost");

    if (beacon_lost(record)) {
        text += wxT("\n");
        text += wxString::Format(wxPLURAL("Lost: not heard for %u of its intervals",
                                          "Lost: not heard for %u of its intervals", LOST_AFTER_INTERVALS),
                                 static_cast<unsigned>(LOST_AFTER_INTERVALS));
    }
    // Independent of the lost check above: both lines can appear together.
    if (heard.from_before) {
        text += wxT("\n");
        text += _("Not heard since the dongle was lost");
    }
    return text;
}

wxString DongleLostText(const wxDateTime& lost_at, bool unplugged)
{
    // Both wordings, and their translations, need exactly one %s for the time.
    const wxString format = unplugged
                                ? _("The dongle was unplugged at %s: the values below are from before.")
                                : _("The connection to the dongle was lost at %s: the values below are from before.");
    return wxString::Format(format, TimeOfDay(lost_at));
}
