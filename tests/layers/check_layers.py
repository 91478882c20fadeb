#!/usr/bin/env python3
"""Fails on anything that runs against the layer order (tests/layers/layer_rules.py):

  include: an #include line of a source, in any form ("x", <x>, "../x",
           "a/../x"), resolved as the compiler would (beside the file, then
           from the top of the tree) and read from every C and C++ file of
           the tree (headers, .inl, .hh, templates), in every folder;
  read:    a header the compiler really read for an object of the build (its
           dependency files: Makefile generators keep them beside the
           objects as *.o.d, Ninja in its log, read with `ninja -t deps`),
           however it got there (through another header, an include folder,
           a generated header), resolved to a real path; and the headers of
           the toolkit and of hidapi outside the folders that may use them;
  link:    everything a target links, through the whole graph of CMake
           targets (cmake/layers.cmake writes it at configure time): a
           library never links a higher layer's, front ends never link each
           other's, nothing beneath the front ends links the toolkit, hidapi
           or the simulated dongle.

The dependency files exist only once the build is done: the check fails
("build first") when an object of the build has none, or is older than a
file it read, so that it never passes on a half-built tree.

Usage: check_layers.py SOURCE_ROOT [BUILD_DIR LINK_GRAPH]
"""
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layer_rules as rules  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# Parts of a tree that are no sources of ours: build folders (they hold a
# CMakeCache.txt), the packages' output, hidden folders.
NOT_SOURCES = {"dist", "shots"}


# ---------------------------------------------------------------- the tree


def is_build_tree(folder):
    return (folder / "CMakeCache.txt").exists()


def tree_files(root):
    """Every file of the tree that is ours: what git knows (tracked, or new
    and not ignored) in a checkout, else every file outside build folders."""
    if (root / ".git").exists():
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True)
        if listed.returncode == 0:
            builds = {}  # folder -> whether it is (inside) a build tree
            def in_build_tree(folder):
                if folder in ("", "."):
                    return False
                if folder not in builds:
                    builds[folder] = is_build_tree(root / folder) or in_build_tree(os.path.dirname(folder))
                return builds[folder]
            for name in sorted(set(listed.stdout.decode(errors="replace").split("\0"))):
                if name and (root / name).is_file() and not in_build_tree(os.path.dirname(name)):
                    yield name
            return
    for folder, subfolders, files in os.walk(root):
        here = pathlib.Path(folder)
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith(".") and not (here == root and (d in NOT_SOURCES or d.startswith("build")))
                               and not is_build_tree(here / d))
        for name in sorted(files):
            yield (here / name).relative_to(root).as_posix()


def resolve_include(root, source, header, quoted):
    """The repository path an include names, as the compiler would find it
    (a quoted include beside the file first, then from the top of the
    tree); None when it names no file of the tree (a system header, or one
    the build generates)."""
    candidates = []
    if quoted:
        candidates.append(root / pathlib.PurePosixPath(source).parent / header)
    candidates.append(root / header)
    for candidate in candidates:
        resolved = pathlib.Path(os.path.normpath(candidate))
        try:
            relative = resolved.relative_to(root).as_posix()
        except ValueError:
            continue  # "../../x": out of the tree
        if resolved.is_file():
            return relative
    return None


def include_faults(root):
    faults = []
    for source in tree_files(root):
        if pathlib.PurePosixPath(source).suffix not in rules.SOURCE_SUFFIXES:
            continue
        if not rules.known_folder(source):
            faults.append(f"include: {source}: {rules.unknown_folder_fault(source)}")
            continue
        text = (root / source).read_text(errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, name = match.group(1) == '"', match.group(2).strip()
            header = resolve_include(root, source, name, quoted)
            if header is None:
                continue
            why = rules.include_fault(source, header)
            if why:
                shown = f'"{name}"' if quoted else f"<{name}>"
                faults.append(f"include: {source}:{number}: #include {shown} ({header}): {why}")
    return faults


# --------------------------------------------------------------- the graph


class Target:
    def __init__(self, name, kind, folder, imported, excluded):
        self.name, self.kind, self.imported, self.excluded = name, kind, imported, excluded
        self.folder = folder + "/" if folder else ""
        self.links, self.interface, self.sources = [], [], []


def read_graph(path):
    targets = {}
    for line in pathlib.Path(path).read_text().splitlines():
        fields = line.split("\t")
        if fields[0] == "target" and len(fields) == 6:
            targets[fields[1]] = Target(fields[1], fields[2], fields[3], fields[4] == "1", fields[5] == "1")
        elif fields[0] in ("link", "interface", "source") and len(fields) == 3 and fields[1] in targets:
            kind = {"link": "links", "interface": "interface", "source": "sources"}[fields[0]]
            getattr(targets[fields[1]], kind).append(fields[2])
    return targets


# What separates the parts of a generator expression: "$<", ">", ",", ";"
# and a single ":" (a "::" belongs to a target's name).
GENEX_SEPARATORS = re.compile(r"\$<|>|,|;|(?<!:):(?!:)")
GENEX_KEYWORD = re.compile(r"^[A-Z_]+$|^[01]?$")


def names_in(item, targets):
    """The targets an item names, and the item itself when it names an
    outside library (a path, a flag, a name CMake does not know). Inside a
    generator expression every target counts: a link behind a condition is
    a link."""
    if "$<" not in item:
        return [item]
    parts = [p.strip() for p in GENEX_SEPARATORS.split(item)]
    return [p for p in parts if p in targets] or [p for p in parts if not GENEX_KEYWORD.match(p)]


def link_closure(targets, name):
    """Everything `name` links: its own links, and through every target
    those name, what that target passes on to its users."""
    seen, order = set(), []
    target = targets[name]
    pending = [n for item in target.links + target.interface for n in names_in(item, targets)]
    while pending:
        item = pending.pop(0)
        if item in seen:
            continue
        seen.add(item)
        order.append(item)
        if item in targets:
            pending += [n for i in targets[item].interface for n in names_in(i, targets)]
    return order


def link_faults(targets):
    faults = []
    for name, target in sorted(targets.items()):
        if target.imported:
            continue
        if target.folder and not rules.known_folder(target.folder):
            faults.append(f"link: {name} ({target.folder}): {rules.unknown_folder_fault(target.folder)}")
        for item in link_closure(targets, name):
            linked = targets.get(item)
            if linked is not None and not linked.imported:
                why = rules.link_fault(target.folder, item, linked.folder)
            else:
                why = rules.link_fault(target.folder, item, None)
            if why:
                faults.append(f"link: {name} ({target.folder}) links {item}: {why}")
    if not targets:
        faults.append("link: the link graph lists no targets")
    return faults


# ------------------------------------------------------ what the build read


def depfile_prerequisites(text):
    """The prerequisites of the first rule of a Makefile-form dependency
    file: the source, then every header read."""
    text = text.replace("\\\r\n", " ").replace("\\\n", " ")
    first = text.split("\n", 1)[0]
    tokens, current, i = [], "", 0
    while i < len(first):
        c = first[i]
        if c == "\\" and i + 1 < len(first) and first[i + 1] in " #\\":
            current += first[i + 1]
            i += 2
            continue
        if c == "$" and first[i + 1:i + 2] == "$":
            current += "$"
            i += 2
            continue
        if c in " \t":
            if current:
                tokens.append(current)
            current = ""
        else:
            current += c
        i += 1
    if current:
        tokens.append(current)
    for at, token in enumerate(tokens):
        if token.endswith(":"):
            return tokens[at + 1:]
    return []


OBJECT_OF_TARGET = re.compile(r"(?:^|/)CMakeFiles/([^/]+)\.dir/")


def makefile_dependencies(build):
    """(target, object, [paths read], written) for every dependency file."""
    for depfile in build.rglob("*.o.d"):
        match = OBJECT_OF_TARGET.search(depfile.relative_to(build).as_posix())
        if not match:
            continue
        # The compiler ran in the target's build folder (the one holding
        # CMakeFiles/): relative paths are relative to it.
        binary_dir = pathlib.Path(str(depfile)[:str(depfile).index("/CMakeFiles/")]) if "/CMakeFiles/" in str(depfile) else build
        paths = [p if os.path.isabs(p) else str(binary_dir / p)
                 for p in depfile_prerequisites(depfile.read_text(errors="replace"))]
        yield match.group(1), str(depfile)[:-2], paths, depfile.stat().st_mtime, False


def ninja_dependencies(build):
    shown = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], capture_output=True, text=True)
    if shown.returncode != 0:
        raise RuntimeError(f"ninja -t deps failed: {shown.stderr.strip()}")
    entry = None
    for line in shown.stdout.splitlines() + [""]:
        if line and not line.startswith(" "):
            if entry:
                yield entry
            header = re.match(r"^(.*?): #deps \d+, deps mtime \d+ \((\w+)\)", line)
            obj = header.group(1) if header else line.split(":")[0]
            match = OBJECT_OF_TARGET.search(obj)
            written = (build / obj).stat().st_mtime if (build / obj).exists() else None
            entry = (match.group(1), str(build / obj), [], written,
                     written is None or (header is not None and header.group(2) != "VALID")) if match else None
        elif line.strip() and entry:
            path = line.strip()
            entry[2].append(path if os.path.isabs(path) else str(build / path))
    if entry:
        yield entry


def generator_of(build):
    cache = build / "CMakeCache.txt"
    for line in cache.read_text(errors="replace").splitlines():
        if line.startswith("CMAKE_GENERATOR:INTERNAL="):
            return line.split("=", 1)[1]
    return ""


def inside(path, folder):
    try:
        path.relative_to(folder)
        return True
    except ValueError:
        return False


def read_faults(root, build, targets):
    """Faults in what the compiler read, and objects not (or no longer) built."""
    faults = []
    generator = generator_of(build)
    if "Ninja" in generator:
        entries = list(ninja_dependencies(build))
    else:
        entries = list(makefile_dependencies(build))
    compiled = {}  # (target, real source path) -> True
    for target, _obj, paths, written, stale in entries:
        if not paths or target not in targets:
            continue
        source = pathlib.Path(os.path.realpath(paths[0]))
        if not source.exists():
            continue  # the dependency file of an object whose source is gone
        compiled[(target, source)] = True
        in_tree = inside(source, root) and not inside(source, build)
        source_rel = source.relative_to(root).as_posix() if in_tree else targets[target].folder + "(generated)"
        newest = 0.0
        for path in paths[1:]:
            header = pathlib.Path(os.path.realpath(path))
            if inside(header, root) and not inside(header, build):
                relative = header.relative_to(root).as_posix()
                why = rules.include_fault(source_rel, relative)
                if why:
                    faults.append(f"read: {source_rel} (target {target}) read {relative}: {why}")
                try:
                    newest = max(newest, header.stat().st_mtime)
                except OSError:
                    stale = True
            elif not inside(header, build):
                why = rules.library_header_fault(source_rel, str(header))
                if why:
                    faults.append(f"read: {source_rel} (target {target}) read {header}: {why}")
        try:
            newest = max(newest, source.stat().st_mtime)
        except OSError:
            pass
        if stale or (written is not None and newest > written):
            faults.append(f"read: {source_rel} (target {target}) changed since it was compiled: build first "
                          f"(cmake --build {build})")
    # Every object the build makes must have been compiled, or the headers it
    # reads are unknown.
    for name, target in sorted(targets.items()):
        if target.imported or target.excluded or target.kind in ("INTERFACE_LIBRARY", "UTILITY"):
            continue
        for item in target.sources:
            if "$<" in item or pathlib.PurePosixPath(item).suffix not in rules.COMPILED_SUFFIXES:
                continue
            path = pathlib.Path(item) if os.path.isabs(item) else root / target.folder / item
            real = pathlib.Path(os.path.realpath(path))
            if (name, real) not in compiled:
                shown = real.relative_to(root).as_posix() if inside(real, root) else str(real)
                faults.append(f"read: {shown} (target {name}) has no dependency file: build first "
                              f"(cmake --build {build})")
    return sorted(set(faults))


def main(argv):
    if len(argv) not in (2, 4):
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(os.path.realpath(argv[1]))
    faults = include_faults(root)
    if len(argv) == 4:
        build = pathlib.Path(os.path.realpath(argv[2]))
        graph = pathlib.Path(argv[3])
        if not graph.is_file():
            print(f"{graph}: no link graph: configure the build first", file=sys.stderr)
            return 2
        targets = read_graph(graph)
        faults += link_faults(targets)
        faults += read_faults(root, build, targets)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer fault(s)")
        return 1
    print("layers: every include, every header read and every link runs downward")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
