// How a command to the dongle ended: what the link reports and what the
// configuration cycle counts, so that a beacon that did not answer is told
// from one that was never asked.
#pragma once

enum class CommandOutcome {
    ACKNOWLEDGED,
    UNANSWERED,  // sent whole at least once, never acknowledged
    NOT_SENT,    // no frame of it went out: no connection, or the link stopped
};
