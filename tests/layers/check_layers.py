#!/usr/bin/env python3
"""Fails on any include that runs against the layer order, and on a library
below the front ends that links the toolkit or hidapi.

Every library exports the repository root as its include path, so the
compiler lets any file include any header; this check is what keeps the
layers apart.

Usage: check_layers.py SOURCE_ROOT [LINK_CLOSURES]
  LINK_CLOSURES: the file the build writes (cmake/layers.cmake), one line per
  library below the front ends: "<library>: <everything it links, transitively>".
"""
import pathlib
import re
import sys

# Bottom up. A file may include headers of its own layer and of the layers
# below it. The dongle's protocol (frames, reports, payloads: plain data) is
# the language the link speaks, so it sits beneath the link; the rest of the
# core builds on the link's types.
LAYERS = [
    ("platform", ["platform/"]),
    ("transport", ["transport/"]),
    ("protocol", ["core/protocol/"]),
    ("link", ["link/"]),
    ("core", ["core/"]),
    ("front end", []),  # gui/, cli/, mqtt/: see FRONT_ENDS
    ("app", ["app/"]),
]
FRONT_ENDS = ["gui/", "cli/", "mqtt/"]
FRONT_END_RANK = [name for name, _ in LAYERS].index("front end")

# The simulated dongle stands in for hidapi beneath the transport; only a
# program that chooses it (a demo's entry point) or the tests include it.
SIM = "sim/"
SIM_MAY_INCLUDE = ["platform/", "transport/", "core/protocol/"]
PROGRAMS_OVER_SIM = {"app/demo_main.cpp", "cli/demo_dongles.cpp"}

# `morv publish` is how the MQTT front end is started: the files of the
# command-line tool that make the publisher from its options (the command,
# and its discovery and serial options) include it, as app/ includes the
# window. No other file of the tool may.
STARTS_ANOTHER_FRONT_END = {
    "cli/cmd_publish.cpp": "mqtt/",
    "cli/publish_discovery.cpp": "mqtt/",
    "cli/publish_discovery.h": "mqtt/",
}

# Outside the layers: they may use any of them. The benchmarks and fuzz
# targets take what they share with the tests from the tests' support
# library (tests/support, on its include path), never from the tests.
UNCHECKED = ["tests/", "packaging/", "docs/", "po/", "scripts/", "cmake/"]
OUTSIDE_THE_TESTS = ["bench/", "fuzz/"]

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

FORBIDDEN_LINKS = [
    (re.compile(r"^morv_wx$|wx_|wxWidgets|libwx"), "the toolkit (wxWidgets)"),
    (re.compile(r"HIDAPI|hidapi(?!_headers)"), "hidapi"),
    (re.compile(r"^morv_sim"), "the simulated dongle"),
]


def rank_of(path):
    """The layer's rank of a repository path; None outside every layer."""
    for prefix in FRONT_ENDS:
        if path.startswith(prefix):
            return FRONT_END_RANK
    for rank, (_, prefixes) in enumerate(LAYERS):
        if any(path.startswith(p) for p in prefixes):
            return rank
    return None


def top_folder(path):
    return path.split("/", 1)[0] + "/"


def include_fault(source, header):
    """Why `source` may not include `header`; None when it may."""
    if "/" not in header:
        return None  # a header beside the file, or a generated one
    source_top, header_top = top_folder(source), top_folder(header)
    if source_top in OUTSIDE_THE_TESTS:
        if header_top == "tests/":
            return "use the tests' support library (morv_test_support), not the tests"
        return None
    if header_top == SIM:
        if source_top == SIM or source in PROGRAMS_OVER_SIM:
            return None
        return "only the tests and a demo's entry point choose the simulated dongle"
    if source_top == SIM:
        if header_top == SIM or any(header.startswith(p) for p in SIM_MAY_INCLUDE):
            return None
        return "the simulated dongle stands beneath the transport"
    source_rank, header_rank = rank_of(source), rank_of(header)
    if source_rank is None or header_rank is None:
        return None
    if source_top in FRONT_ENDS and header_top in FRONT_ENDS and source_top != header_top:
        if STARTS_ANOTHER_FRONT_END.get(source) == header_top:
            return None
        return "front ends never include each other"
    if header_rank > source_rank:
        return f"{LAYERS[source_rank][0]} may not include {LAYERS[header_rank][0]}"
    return None


# The folders of our own sources. Anything else in the tree (a build folder,
# the package build's copy of the sources, dist/) is not read.
SOURCE_FOLDERS = ["platform", "transport", "link", "core", "gui", "cli", "mqtt", "app", "sim", "bench", "fuzz"]


def source_files(root):
    for folder in SOURCE_FOLDERS:
        yield from (root / folder).rglob("*")


def include_faults(root):
    faults = []
    for file in sorted(source_files(root)):
        if not file.is_file() or file.suffix not in SOURCE_SUFFIXES:
            continue
        source = file.relative_to(root).as_posix()
        if source.startswith(".") or any(source.startswith(p) for p in UNCHECKED) or "/" not in source:
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            why = include_fault(source, header)
            if why is None:
                continue
            faults.append(f'{source}:{number}: #include "{header}": {why}')
    return faults


def link_faults(closures):
    faults = []
    lines = [l for l in closures.read_text().splitlines() if l.strip()]
    if not lines:
        faults.append(f"{closures}: no libraries listed")
    for line in lines:
        library, _, linked = line.partition(":")
        for item in linked.split(";"):
            item = item.strip()
            for pattern, what in FORBIDDEN_LINKS:
                if item and pattern.search(item):
                    faults.append(f"{library} links {what} ({item})")
    return faults


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1]).resolve()
    faults = include_faults(root)
    if len(argv) == 3:
        faults += link_faults(pathlib.Path(argv[2]))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer fault(s)")
        return 1
    print("layers: every include and link runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
