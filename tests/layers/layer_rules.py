"""The layer rules, in one table: which folder is which layer, what each may
include, read and link. check_layers.py applies them to three views of the
build: the include lines of the sources, the headers the compiler really
read (its dependency files), and the link graph CMake was given.

Paths are repository paths with '/' (a folder ends in '/').
"""
import re

# Bottom up. A file may include headers of its own layer and of the layers
# below it; a library may link libraries of its own layer and below. The
# dongle's protocol (frames, reports, payloads: plain data) is the language
# the link speaks, so it sits beneath the link; the rest of the core builds
# on the link's types.
LAYERS = [
    ("platform", ["platform/"]),
    ("transport", ["transport/"]),
    ("protocol", ["core/protocol/"]),
    ("link", ["link/"]),
    ("core", ["core/"]),
    ("front end", ["gui/", "cli/", "mqtt/"]),
    ("app", ["app/"]),
]
FRONT_ENDS = ["gui/", "cli/", "mqtt/"]
LOWER_LAYERS = ["platform", "transport", "protocol", "link", "core"]

# `morv publish` is how the MQTT front end is started: the files of the
# command-line tool that make the publisher from its options (the command,
# and its discovery and serial options) include it, as app/ includes the
# window, and the tool's command library links it. No other file of the
# tool may.
STARTS_ANOTHER_FRONT_END = {
    "cli/cmd_publish.cpp": "mqtt/",
    "cli/publish_discovery.cpp": "mqtt/",
    "cli/publish_discovery.h": "mqtt/",
}
LINKS_ANOTHER_FRONT_END = {"cli/": "mqtt/"}

# The simulated dongle stands in for hidapi beneath the transport; only a
# program that chooses it (a demo's entry point) or the tests include it.
SIM = "sim/"
SIM_MAY_INCLUDE = ["platform/", "transport/", "core/protocol/"]
PROGRAMS_OVER_SIM = {"app/demo_main.cpp", "cli/demo_dongles.cpp"}

# Outside the layers: the tests may use every layer. The benchmarks and fuzz
# targets take what they share with the tests from the tests' support
# library, never from the tests themselves. The rest holds no product code
# (build tools such as the icon renderer may use what they need).
TESTS = "tests/"
TEST_SUPPORT = "tests/support/"
OUTSIDE_THE_TESTS = ["bench/", "fuzz/"]
OUTSIDE = ["packaging/", "docs/", "po/", "scripts/", "cmake/", "debian/"]

# Files read as sources: every C and C++ form, templates and generated
# inputs included.
SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".h++", ".inl", ".ipp", ".tpp", ".tcc",
                   ".c", ".cc", ".cpp", ".cxx", ".c++", ".in"}
COMPILED_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".c++"}

# Outside libraries by their headers' paths (as the compiler resolved them)
# and by the names of what a target links, and the folders that may read
# their headers (header_folders; else folders) and link them (folders).
# Folders outside the layers (tests, benchmarks, build tools) may use all.
LIBRARIES = [
    {
        "what": "the toolkit (wxWidgets)",
        "header": re.compile(r"/wx/"),
        "link": re.compile(r"^morv_wx$|^wx::|wxWidgets|(^|/|-l)wx_|libwx"),
        "folders": ["gui/", "app/"],
    },
    {
        "what": "hidapi",
        "header": re.compile(r"(^|/)hidapi\.h$|/hidapi/"),
        # Its header target only names the include folder; the library is
        # chosen per program (the system's, or the simulated dongle's
        # functions), so only the programs' folders link it.
        "link": re.compile(r"HIDAPI|hidapi(?!_headers)"),
        "header_folders": ["transport/", "sim/"],
        "folders": ["cli/", "app/"],
    },
]
SIM_LINK = re.compile(r"^morv_sim")


def under(path, folders):
    return any(path.startswith(f) for f in folders)


def layer_of(path):
    """The layer's index of a repository path; None outside every layer."""
    best = None
    for rank, (_, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if path.startswith(prefix) and (best is None or len(prefix) > best[1]):
                best = (rank, len(prefix))
    return None if best is None else best[0]


def layer_name(rank):
    return LAYERS[rank][0]


def top_folder(path):
    return path.split("/", 1)[0] + "/" if "/" in path else ""


def known_folder(path):
    """Whether the table says what the folder of `path` is."""
    return (layer_of(path) is not None or under(path, [SIM, TESTS] + OUTSIDE_THE_TESTS + OUTSIDE)
            or "/" not in path)


def unknown_folder_fault(path):
    return f"{top_folder(path)} is in no layer: add it to the layer table (tests/layers/layer_rules.py)"


def front_end_of(path):
    for f in FRONT_ENDS:
        if path.startswith(f):
            return f
    return None


def include_fault(source, header):
    """Why `source` may not include (or read) the repository file `header`;
    None when it may. Both are repository paths."""
    if not known_folder(header):
        return unknown_folder_fault(header)
    if under(source, [TESTS]) or under(source, OUTSIDE) or "/" not in source:
        return None
    if under(source, OUTSIDE_THE_TESTS):
        if under(header, [TESTS]) and not under(header, [TEST_SUPPORT]):
            return "use the tests' support library (morv_test_support), not the tests"
        return None
    if under(header, [TESTS]):
        return "the tests stand outside the product: no product file includes them"
    if under(header, OUTSIDE_THE_TESTS + OUTSIDE):
        return f"{top_folder(header)} stands outside the layers: no product file includes it"
    if header.startswith(SIM):
        if source.startswith(SIM) or source in PROGRAMS_OVER_SIM:
            return None
        return "only the tests and a demo's entry point choose the simulated dongle"
    if source.startswith(SIM):
        if header.startswith(SIM) or under(header, SIM_MAY_INCLUDE):
            return None
        return "the simulated dongle stands beneath the transport"
    source_rank, header_rank = layer_of(source), layer_of(header)
    if source_rank is None:
        return unknown_folder_fault(source)
    source_front, header_front = front_end_of(source), front_end_of(header)
    if source_front and header_front and source_front != header_front:
        if STARTS_ANOTHER_FRONT_END.get(source) == header_front:
            return None
        return "front ends never include each other"
    if header_rank > source_rank:
        return f"{layer_name(source_rank)} may not include {layer_name(header_rank)}"
    return None


def library_header_fault(source, header):
    """Why `source` may not read the outside header at the absolute path
    `header`; None when it may."""
    if under(source, [TESTS] + OUTSIDE_THE_TESTS + OUTSIDE) or "/" not in source:
        return None
    for library in LIBRARIES:
        if not library["header"].search(header):
            continue
        folders = library.get("header_folders", library["folders"])
        if not under(source, folders):
            return f"only {', '.join(folders)} read {library['what']}'s headers"
    return None


def link_fault(target_folder, item, item_folder):
    """Why a target defined in `target_folder` may not link `item` (a target
    of ours defined in `item_folder`, or with item_folder None an outside
    library by its name or path); None when it may."""
    if under(target_folder, [TESTS] + OUTSIDE_THE_TESTS + OUTSIDE) or "/" not in target_folder:
        return None
    rank = layer_of(target_folder)
    if item_folder is not None and "/" in item_folder:
        if not known_folder(item_folder):
            return unknown_folder_fault(item_folder)
        if not known_folder(target_folder):
            return unknown_folder_fault(target_folder)
        if under(item_folder, [TESTS] + OUTSIDE_THE_TESTS + OUTSIDE):
            return f"{top_folder(item_folder)} stands outside the layers: no product library links it"
        if item_folder.startswith(SIM) and not target_folder.startswith(SIM):
            if rank is not None and layer_name(rank) in LOWER_LAYERS:
                return "the simulated dongle is chosen per program, never by a library beneath the front ends"
            return None
        if target_folder.startswith(SIM):
            if item_folder.startswith(SIM) or under(item_folder, SIM_MAY_INCLUDE):
                return None
            return "the simulated dongle stands beneath the transport"
        item_rank = layer_of(item_folder)
        target_front, item_front = front_end_of(target_folder), front_end_of(item_folder)
        if target_front and item_front and target_front != item_front:
            if LINKS_ANOTHER_FRONT_END.get(target_front) == item_front:
                return None
            return "front ends never link each other's libraries"
        if item_rank > rank:
            return f"{layer_name(rank)} may not link {layer_name(item_rank)}"
        return None
    if not known_folder(target_folder):
        return unknown_folder_fault(target_folder)
    for library in LIBRARIES:
        if library["link"].search(item) and not under(target_folder, library["folders"]):
            return f"{layer_name(rank) if rank is not None else target_folder} may not link {library['what']}"
    if SIM_LINK.search(item) and rank is not None and layer_name(rank) in LOWER_LAYERS:
        return "the simulated dongle is chosen per program, never by a library beneath the front ends"
    return None
