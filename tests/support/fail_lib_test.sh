#!/bin/bash
# The test libraries' failure step ends the test with its own message when
# it runs inside a command substitution or a pipeline, not only in the
# test's own shell.
set -u
here=$(cd "$(dirname "$0")" && pwd)
status=0

# Runs a little test script; checks its exit status and what it printed.
expect() {
    local what=$1 script=$2 want_status=$3 want_text=$4 out got
    out=$(bash -c ". '$here/fail_lib.sh'; t=\$(mktemp -d); trap 'rm -rf \"\$t\"' EXIT; fail_init \"\$t\"; $script" 2>&1)
    got=$?
    # A failed step must end the test before the next command runs.
    if [ "$got" != "$want_status" ] || ! grep -qxF -- "$want_text" <<<"$out" ||
        { [ "$want_status" != 0 ] && grep -q "went on" <<<"$out"; }; then
        echo "FAIL ($what): status $got, printed: $out"
        status=1
    else
        echo "ok ($what)"
    fi
}

helper='locale() { fail_now "FAIL (t): cannot compile the locale"; echo LOCPATH=x; }'
expect "in the test's shell" "$helper; locale; echo went on" 1 "FAIL (t): cannot compile the locale"
expect "inside \$(...)" "$helper; v=\$(locale); echo \"went on with '\$v'\"" 1 "FAIL (t): cannot compile the locale"
expect "inside a pipeline" "$helper; locale | cat; echo went on" 1 "FAIL (t): cannot compile the locale"
expect "nested substitutions" "$helper; v=\$(echo \$(locale)); echo went on" 1 "FAIL (t): cannot compile the locale"
expect "no failure" "ok() { echo fine; }; v=\$(ok); echo \"got \$v\"" 0 "got fine"
exit $status
