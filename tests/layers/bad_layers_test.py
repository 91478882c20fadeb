#!/usr/bin/env python3
"""Builds a small project with a fault of every form the layer check must
catch (and clean files beside them), runs check_layers.py on it, and fails
unless each form gives its message and nothing else is reported. Then it
shows that a build that is not done, or older than its sources, is never
taken as proof.

Usage: bad_layers_test.py SOURCE_ROOT CMAKE CXX_COMPILER GENERATOR
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import textwrap

ROOT = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
CHECK = pathlib.Path(__file__).resolve().parent / "check_layers.py"

# Headers every case may include: one per folder, each including nothing.
HEADERS = {
    "platform/ok.h": "",
    "core/ok.h": "",
    "gui/x.h": "",
    "cli/output.h": "",
    "mqtt/topic.h": "",
    "tests/support/probe.h": "",
    "util/helper.h": "",
}
# Stand-ins for the outside libraries' headers, where the compiler finds
# them (the include folder given to every target).
OUTSIDE_HEADERS = {"wx/string.h": "", "hidapi/hidapi.h": ""}

# Each folder of the fixture is a library of its own (fx_<folder>).
LIBRARIES = ["platform", "transport", "link", "core", "gui", "cli", "mqtt", "util"]

# Every form of a layer fault: the files and CMake lines that make it, and
# the fault lines the check must print for it. A case without faults is a
# clean twin: whatever it adds must not be reported.
CASES = [
    {
        "form": "plain quoted include of a front end",
        "files": {"core/plain.cpp": '#include "gui/x.h"\n'},
        "faults": [r'^include: core/plain\.cpp:1: #include "gui/x\.h" \(gui/x\.h\): core may not include front end$',
                   r"^read: core/plain\.cpp \(target fx_core\) read gui/x\.h: core may not include front end$"],
    },
    {
        "form": "angle brackets",
        "files": {"core/angle.cpp": "#include <cli/output.h>\n"},
        "faults": [r"^include: core/angle\.cpp:1: #include <cli/output\.h> \(cli/output\.h\): core may not include front end$",
                   r"^read: core/angle\.cpp \(target fx_core\) read cli/output\.h: core may not include front end$"],
    },
    {
        "form": "a path up out of the folder",
        "files": {"core/up.cpp": '#include "../cli/output.h"\n'},
        "faults": [r'^include: core/up\.cpp:1: #include "\.\./cli/output\.h" \(cli/output\.h\): core may not include front end$',
                   r"^read: core/up\.cpp \(target fx_core\) read cli/output\.h: core may not include front end$"],
    },
    {
        "form": "an allowed folder, then up and into a front end",
        "files": {"core/inner.cpp": '#include "core/../gui/x.h"\n'},
        "faults": [r'^include: core/inner\.cpp:1: #include "core/\.\./gui/x\.h" \(gui/x\.h\): core may not include front end$',
                   r"^read: core/inner\.cpp \(target fx_core\) read gui/x\.h: core may not include front end$"],
    },
    {
        # The header beside the file is allowed; what it includes is found
        # through an include folder, which no text scan can follow.
        "form": "through an allowed header and an include folder",
        "files": {"core/through.cpp": '#include "beside.h"\n', "core/beside.h": '#include "output.h"\n'},
        "cmake": {"core": "target_include_directories(fx_core PRIVATE ${PROJECT_SOURCE_DIR}/cli)"},
        "faults": [r"^read: core/through\.cpp \(target fx_core\) read cli/output\.h: core may not include front end$"],
    },
    {
        "form": "an .inl file",
        "files": {"core/uses_inl.cpp": '#include "core/fmt.inl"\n', "core/fmt.inl": '#include "gui/x.h"\n'},
        "faults": [r'^include: core/fmt\.inl:1: #include "gui/x\.h" \(gui/x\.h\): core may not include front end$',
                   r"^read: core/uses_inl\.cpp \(target fx_core\) read gui/x\.h: core may not include front end$"],
    },
    {
        "form": "an .hh file",
        "files": {"core/uses_hh.cpp": '#include "core/thing.hh"\n', "core/thing.hh": '#include "mqtt/topic.h"\n'},
        "faults": [r'^include: core/thing\.hh:1: #include "mqtt/topic\.h" \(mqtt/topic\.h\): core may not include front end$',
                   r"^read: core/uses_hh\.cpp \(target fx_core\) read mqtt/topic\.h: core may not include front end$"],
    },
    {
        "form": "a new top folder",
        "files": {"util/helper.cpp": '#include "util/helper.h"\n', "core/uses_util.cpp": '#include "util/helper.h"\n'},
        "cmake": {"core": "target_link_libraries(fx_core PRIVATE fx_util)"},
        "faults": [r"^include: util/helper\.(cpp|h): util/ is in no layer: add it to the layer table",
                   r'^include: core/uses_util\.cpp:1: #include "util/helper\.h" \(util/helper\.h\): util/ is in no layer',
                   r"^read: core/uses_util\.cpp \(target fx_core\) read util/helper\.h: util/ is in no layer",
                   r"^read: util/helper\.cpp \(target fx_util\) read util/helper\.h: util/ is in no layer",
                   r"^link: fx_util \(util/\): util/ is in no layer",
                   r"^link: fx_core \(core/\) links fx_util: util/ is in no layer"],
    },
    {
        "form": "core includes the tests' support",
        "files": {"core/uses_support.cpp": '#include "tests/support/probe.h"\n'},
        "faults": [r'^include: core/uses_support\.cpp:1: #include "tests/support/probe\.h" \(tests/support/probe\.h\): '
                   r"the tests stand outside the product",
                   r"^read: core/uses_support\.cpp \(target fx_core\) read tests/support/probe\.h: "
                   r"the tests stand outside the product"],
    },
    {
        "form": "a front end links another's library",
        "cmake": {"gui": "target_link_libraries(fx_gui PRIVATE fx_cli)"},
        "faults": [r"^link: fx_gui \(gui/\) links fx_cli: front ends never link each other's libraries$"],
    },
    {
        "form": "a lower library links a front end's",
        "cmake": {"link": "target_link_libraries(fx_link PUBLIC fx_mqtt)"},
        "faults": [r"^link: fx_link \(link/\) links fx_mqtt: link may not link front end$"],
    },
    {
        "form": "a link behind a condition",
        "cmake": {"platform": "target_link_libraries(fx_platform PRIVATE $<$<CONFIG:NeverUsed>:fx_mqtt>)"},
        "faults": [r"^link: fx_platform \(platform/\) links fx_mqtt: platform may not link front end$"],
    },
    {
        "form": "core links the toolkit through an interface library",
        "files": {},
        "cmake": {"core": "add_library(wx::base INTERFACE IMPORTED)\n"
                          "add_library(fx_core_bundle INTERFACE)\n"
                          "target_link_libraries(fx_core_bundle INTERFACE wx::base)\n"
                          "target_link_libraries(fx_core PRIVATE fx_core_bundle)"},
        "faults": [r"^link: fx_core \(core/\) links wx::base: core may not link the toolkit \(wxWidgets\)$",
                   r"^link: fx_core_bundle \(core/\) links wx::base: core may not link the toolkit \(wxWidgets\)$"],
    },
    {
        "form": "the transport links hidapi's library",
        "cmake": {"transport": "add_library(PkgConfig::HIDAPI INTERFACE IMPORTED)\n"
                               "target_link_libraries(fx_transport PRIVATE PkgConfig::HIDAPI)"},
        "faults": [r"^link: fx_transport \(transport/\) links PkgConfig::HIDAPI: transport may not link hidapi$"],
    },
    {
        "form": "the link reads hidapi's header",
        "files": {"link/uses_hidapi.cpp": "#include <hidapi/hidapi.h>\n"},
        "faults": [r"^read: link/uses_hidapi\.cpp \(target fx_link\) read .*/hidapi/hidapi\.h: "
                   r"only transport/, sim/ read hidapi's headers$"],
    },
    {
        "form": "core reads the toolkit's header through an allowed header",
        "files": {"core/uses_hint.cpp": '#include "core/hint.h"\n', "core/hint.h": "#include <wx/string.h>\n"},
        "faults": [r"^read: core/uses_hint\.cpp \(target fx_core\) read .*/wx/string\.h: "
                   r"only gui/, app/ read the toolkit \(wxWidgets\)'s headers$"],
    },
    {
        # Libraries of their own, so that no fault above reaches them.
        "form": "clean: downward includes in every form, the allowed libraries",
        "files": {"core/clean/good.cpp": '#include "platform/ok.h"\n#include <core/ok.h>\n'
                                         '#include "../../platform/ok.h"\n#include "../ok.h"\n',
                  "transport/clean/dongle.cpp": "#include <hidapi/hidapi.h>\n",
                  "gui/clean/window.cpp": '#include <wx/string.h>\n#include "core/ok.h"\n',
                  "cli/clean/publish.cpp": '#include "cli/output.h"\n',
                  "mqtt/clean/topic.cpp": '#include "mqtt/topic.h"\n'},
        "cmake": {"core": "add_library(fx_core_clean STATIC clean/good.cpp)\n"
                          "target_link_libraries(fx_core_clean PRIVATE fx_transport_clean)",
                  "transport": "add_library(fx_transport_clean STATIC clean/dongle.cpp)",
                  "gui": "add_library(fx_gui_clean STATIC clean/window.cpp)\n"
                         "target_link_libraries(fx_gui_clean PRIVATE fx_core_clean)",
                  "mqtt": "add_library(fx_mqtt_clean STATIC clean/topic.cpp)\n"
                          "target_link_libraries(fx_mqtt_clean PUBLIC fx_core_clean)",
                  "cli": "add_library(fx_cli_clean STATIC clean/publish.cpp)\n"
                         "target_link_libraries(fx_cli_clean PRIVATE fx_mqtt_clean fx_core_clean)"},
        "faults": [],
    },
]


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def make_fixture(top):
    """The fixture's sources in top/src, the outside headers in top/outside."""
    source = top / "src"
    for name, text in HEADERS.items():
        write(source / name, text)
    for name, text in OUTSIDE_HEADERS.items():
        write(top / "outside" / name, text)
    cmake_lines = {library: [] for library in LIBRARIES}
    for case in CASES:
        for name, text in case.get("files", {}).items():
            write(source / name, text)
        for library, lines in case.get("cmake", {}).items():
            cmake_lines[library].append(lines)
    for library in LIBRARIES:
        sources = sorted(p.name for p in (source / library).glob("*.cpp"))
        if not sources:
            write(source / library / "empty.cpp", "")
            sources = ["empty.cpp"]
        write(source / library / "CMakeLists.txt",
              f"add_library(fx_{library} STATIC {' '.join(sources)})\n" + "\n".join(cmake_lines[library]) + "\n")
    write(source / "CMakeLists.txt", textwrap.dedent(f"""\
        cmake_minimum_required(VERSION 3.25)
        project(layer_fixture CXX)
        include_directories(${{PROJECT_SOURCE_DIR}})
        include_directories(SYSTEM {top / "outside"})
        include({ROOT / "cmake" / "layers.cmake"})
        foreach(folder {' '.join(LIBRARIES)})
          add_subdirectory(${{folder}})
        endforeach()
        morv_write_layer_graph(${{PROJECT_BINARY_DIR}}/link_graph.txt)
        """))
    return source


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def check(source, build):
    result = run([sys.executable, str(CHECK), str(source), str(build), str(build / "link_graph.txt")])
    return result.returncode, [l for l in result.stdout.splitlines() if not re.match(r"^\d+ layer fault", l)]


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    cmake, compiler, generator = argv[2:5]
    failures = []
    with tempfile.TemporaryDirectory(prefix="layer-fixture-") as tmp:
        top = pathlib.Path(tmp)
        source = make_fixture(top)
        build = top / "build"
        for step in ([cmake, "-S", str(source), "-B", str(build), "-G", generator,
                      f"-DCMAKE_CXX_COMPILER={compiler}"],
                     [cmake, "--build", str(build), "-j4"]):
            done = run(step)
            if done.returncode != 0:
                print(f"fixture: {' '.join(step)} failed:\n{done.stdout}{done.stderr}")
                return 1

        code, lines = check(source, build)
        print("The check on the faulty fixture:\n  " + "\n  ".join(lines))
        if code != 1:
            failures.append(f"the check exited {code} on the faulty fixture, not 1")
        matched = set()
        for case in CASES:
            for pattern in case["faults"]:
                hits = [l for l in lines if re.search(pattern, l)]
                matched.update(hits)
                if not hits:
                    failures.append(f"{case['form']}: no fault matches {pattern}")
        for line in lines:
            if line not in matched:
                failures.append(f"reported, but no case expects it: {line}")

        # A build that cannot prove anything: the check must say so, not pass.
        not_proof = [
            ("a header changed after the build", lambda: os.utime(source / "platform" / "ok.h", (4e9, 4e9)),
             r"^read: core/clean/good\.cpp \(target fx_core_clean\) changed since it was compiled: build first"),
        ]
        if "Ninja" not in generator:  # Ninja keeps its dependencies in its log, not in files
            not_proof.append(
                ("an object never compiled", lambda: next(build.rglob("good.cpp.o.d")).unlink(),
                 r"^read: core/clean/good\.cpp \(target fx_core_clean\) has no dependency file: build first"))
        for what, spoil, pattern in not_proof:
            spoil()
            code, lines = check(source, build)
            if code != 1 or not any(re.search(pattern, l) for l in lines):
                failures.append(f"{what}: exit {code}, no fault matches {pattern}")

    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("every form of a layer fault is caught, and the clean files pass")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
