#!/bin/sh
# Runs a window test on its own virtual X server. Listing the tests needs
# no display.
for arg in "$@"; do
    [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
