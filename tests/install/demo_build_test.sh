#!/bin/bash
# The demo command installs and builds only what the demo needs: its
# package list holds none of the test tools, and a build configured as
# demo.sh configures it (tests off) makes the demo program and its
# catalogs without compiling a single test or benchmark.
#
# Usage: demo_build_test.sh CMAKE SOURCE_DIR
set -u
cmake=$1
source=$2

fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Packages: the demo's list lacks every test-only tool; the full list has them.
demo_list=$("$source/scripts/install-deps.sh" --demo --list) || fail "install-deps.sh --demo --list failed"
test_list=$("$source/scripts/install-deps.sh" --test --list) || fail "install-deps.sh --test --list failed"
for p in libgtest-dev libbenchmark-dev xvfb tesseract-ocr openbox clang appstream; do
    printf '%s\n' "$demo_list" | grep -qx "$p" && fail "the demo installs $p"
    printf '%s\n' "$test_list" | grep -qx "$p" || fail "the tests do not install $p"
done
for p in cmake libwxgtk3.2-dev libhidapi-dev gettext; do
    printf '%s\n' "$demo_list" | grep -qx "$p" || fail "the demo does not install $p"
done

# demo.sh asks for the demo's packages and builds the demo target only,
# with the tests left out of the configuration.
grep -q 'install-deps.sh" --demo' "$source/scripts/demo.sh" || fail "demo.sh does not install the demo's packages only"
grep -q 'MORV_BUILD_TESTS=OFF .*build.sh" --target morv-configurator-demo' "$source/scripts/demo.sh" ||
    fail "demo.sh does not build the demo target alone"

# That configuration, and what building the demo target would run (make -n:
# nothing is compiled here).
"$cmake" -S "$source" -B "$work/build" -DMORV_BUILD_TESTS=OFF -DMORV_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
    fail "configuring without tests failed: $(tail -n 5 "$work/configure.log")"
# (The dry run of CMake's recursive makefiles may end non-zero, since
# nothing it depends on has been made; what it lists is what counts.)
"$cmake" --build "$work/build" --target morv-configurator-demo -- -n >"$work/plan.log" 2>&1
grep -q 'demo_main.cpp' "$work/plan.log" || fail "the demo's own source is not compiled"
grep -q 'msgfmt' "$work/plan.log" || fail "the demo's catalogs are not built with it"
if grep -E '(tests|bench|fuzz)/[^ ]*\.cpp' "$work/plan.log" | grep -q .; then
    fail "building the demo compiles: $(grep -oE '(tests|bench|fuzz)/[^ ]*\.cpp' "$work/plan.log" | sort -u | head -n 5 | tr '\n' ' ')"
fi
echo "PASS"
