# Failing a test script from anywhere in it. A helper that fails inside a
# command substitution, a pipeline or any other subshell would otherwise end
# only that subshell: its message would be captured as the substitution's
# value and lost, and the test would go on with an empty word. Here the
# subshell leaves its message for the test's own shell and signals it; the
# test's shell prints the message and ends with status 1 as soon as the
# command it was waiting for is done.
#
# Source it once, at the top of a test library; then call
# `fail_init TMPDIR` (a folder of the test's own, removed by its EXIT trap)
# and end every failure with `fail_now MESSAGE`.

fail_main_pid=$BASHPID
fail_note=""

fail_init()
{
    fail_note=$1/failure-message
    trap 'fail_from_subshell' USR2
}

fail_from_subshell()
{
    printf '%s\n' "$(cat "$fail_note" 2>/dev/null || echo "a step failed in a subshell")"
    exit 1
}

# Prints MESSAGE on the test's standard output and ends the test, whichever
# shell of it this runs in.
fail_now()
{
    if [ "$BASHPID" != "$fail_main_pid" ] && [ -n "$fail_note" ]; then
        printf '%s\n' "$1" >"$fail_note"
        kill -USR2 "$fail_main_pid" 2>/dev/null
        exit 1
    fi
    printf '%s\n' "$1"
    exit 1
}
