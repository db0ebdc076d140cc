#!/usr/bin/env bash
# Fails when an #include crosses a layer the wrong way, or when a target links one it must not.
# Usage: check-layers.sh [source root] [configured build folder, default <root>/build-ci]
#
#   base/        includes nothing of ours but base/.
#   emulator/    includes only emulator/ and base/; its tests may also use testing/.
#   platform/    never includes a program; product code never uses testing/. One library per part:
#     linux/           plain host backends: base/ and linux/ only.
#     win/ (base)      win_types.h, last_error, kernel_object: base/ and each other only.
#     machine/ (interface)  Machine, Clock, registry, host folders (machine_interface below): base/,
#                      the win base and each other. It builds no machine.
#     win/             the win base and the machine interface; never dev/, fs/ or the builders.
#     fs/              the win base and the machine interface.
#     dev/             win/, fs/, linux/ and the machine interface.
#     ui/              win/ and the machine interface.
#     com/             win/ and the machine interface (classes are registered per machine).
#     mailclient/      com/, win/ and the machine interface.
#     machine/ (every other file: the builders)  anything in platform/, and the only part that
#                      includes emulator/.
#   testing/     test support shared by the tests of several folders, one library each: base/,
#                platform/ and the emulator (doubles/: base/ and platform/ only), never a program,
#                except testing/<program>/, which is that program's test code (testing/production/run/
#                stands for production/run/'s tests and follows the same arrows). A test source of one
#                folder is never compiled into another folder's target: shared support is a library here.
#   programs     (every other top-level folder; production/edition13 counts as a program of its own)
#                include base/ and platform/ (of platform/machine only the interface and
#                machine_select.h, to pick a machine at start), never emulator/, platform/linux/,
#                testing/ or another program's folder except along the arrows below. Their tests and
#                benchmarks may also include emulator/ and testing/: the emulator is the tests'
#                independent witness of the hardware.
#
# Includes are resolved as the compiler does (the including file's folder, then the root, which every
# library exports); an include through a macro is resolved by the compiler itself. Headers are
# followed transitively: product code of a program never reaches the emulator, the host backends,
# test support or a builder header, except through machine_select.h.
#
# Links are read from CMake's own graph of the configured build (cmake --graphviz): each platform
# library links only the libraries of ours in MAY_LINK below, only tests link qv_emulator,
# qv_platform_linux or qv_test_doubles, and a program links another program's library only along
# the arrows below.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
build=${2:-$root/build-ci}
if [[ ! -f $build/CMakeCache.txt ]]; then
  echo "layer check: $build is not a configured build (run cmake --preset ci first)" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
# The graph is read again only when a CMake file changed or the build was configured since.
dot=$build/layer-links.dot
if [[ ! -f $dot || $build/CMakeCache.txt -nt $dot ]] ||
  [[ -n $(find "$src" \( -name 'build*' -o -name '.*' \) -prune -o \
    \( -name CMakeLists.txt -o -name '*.cmake' -o -name CMakePresets.json \) -newer "$dot" -print -quit) ]]; then
  rm -f "$dot"
  # One graph file, not one per target.
  printf 'set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n' \
    >"$build/CMakeGraphVizOptions.cmake"
  if ! log=$(cmake --graphviz="$dot.new" "$build" 2>&1); then
    echo "$log" >&2
    echo "layer check: cmake could not read the link graph of $build" >&2
    exit 2
  fi
  mv "$dot.new" "$dot"
fi
# The system's interpreter: a version manager's shim costs seconds at each start.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "$python" - "$root" "$build" "$dot" <<'PY'
import json, os, re, shlex, subprocess, sys

root, build, dot = sys.argv[1:4]
os.chdir(root)

# Allowed program-to-program arrows: who may include or link what of another program.
ARROWS = {
    "production": ["stationlink/"],                        # the station route
    "flashprobe": ["production/device/"],                  # the command set and the topology
    "edition13": ["production/", "stationlink/"],          # 1.3 adds only what varies
    "qelpad": ["mailbridge/"],                             # MailBridge, linked at load time
}
# Test code follows the same arrows (into test code too), plus emulator/ and testing/; any arrow of
# its own comes here.
TEST_ARROWS = {}
# Test support under testing/ that sits on a program: it counts as that program's test code.
PROGRAM_SUPPORT = re.compile(r"^testing/(production)/")
LAYERS = {"base", "emulator", "platform", "testing", "cmake", "deps", "install"}
OURS = re.compile(r"^(base|emulator|platform|testing|cmake|install)/")
TESTCODE = re.compile(r"(^|/)(tests|bench|fuzz)/|^testing/")
# Keep machine_interface in step with the list of the same name in platform/CMakeLists.txt.
WIN_BASE = re.compile(r"^platform/win/(win_types|last_error|kernel_object)\.(h|cpp)$")
MACHINE_INTERFACE = re.compile(
    r"^platform/machine/(machine|clock|registry_store|open_rule|host_fs|file_system|thread_sleep)\.(h|cpp)$")
WIN_BASE_H = r"platform/win/(win_types|last_error|kernel_object)\.h$"
MACHINE_INTERFACE_H = r"platform/machine/(machine|clock|registry_store|open_rule|host_fs|file_system|thread_sleep)\.h$"
MACHINE_SELECT = "platform/machine/machine_select.h"
SOURCES = (".h", ".hpp", ".cpp", ".cc")

failures = []


def fail(msg):
    failures.append(msg)


def is_program_folder(top):
    return top not in LAYERS and not top.startswith(("build", "."))


def program_of(path):
    """The program a path belongs to, or None for the layers below."""
    path = PROGRAM_SUPPORT.sub(r"\1/", path)
    if path.startswith("production/edition13/"):
        return "edition13"
    top = path.split("/", 1)[0]
    return top if "/" in path and is_program_folder(top) else None


def arrow_allows(prog, target, test):
    if TESTCODE.search(target) and not test:
        return False
    allowed = ARROWS.get(prog, []) + (TEST_ARROWS.get(prog, []) if test else [])
    target = PROGRAM_SUPPORT.sub(r"\1/", target)
    return any(target.startswith(a) for a in allowed)


# --- the include graph -------------------------------------------------------------------------
files = []
for d, subdirs, names in os.walk("."):
    rel = os.path.relpath(d, ".")
    if rel == ".":
        subdirs[:] = [s for s in subdirs if not s.startswith(("build", ".")) and s != "deps"]
    files += [os.path.normpath(os.path.join(rel, n)) for n in names if n.endswith(SOURCES)]
files.sort()
literal_re = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
macro_re = re.compile(r"^\s*#\s*include\s+([A-Za-z_]\w*)")


def resolve(src, name, quoted):
    """Root-relative path of an include, or None when it is not ours."""
    candidates = [os.path.join(os.path.dirname(src), name)] if quoted else []
    candidates.append(name)
    for c in candidates:
        p = os.path.normpath(c)
        if not p.startswith("..") and os.path.isfile(p):
            return p
    if name.startswith(("./", "../")):
        p = os.path.normpath(os.path.join(os.path.dirname(src), name))
        return None if p.startswith("..") else p
    top = name.split("/", 1)[0]
    if "/" in name and (os.path.isdir(top) or OURS.match(name)):
        return os.path.normpath(name)
    return None


includes = {}  # file -> [(line, target)]
macro_files = {}  # file -> line of its first include through a macro
for f in files:
    edges = []
    try:
        text = open(f, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        continue
    for n, line in enumerate(text, 1):
        m = literal_re.match(line)
        if m:
            t = resolve(f, m.group(2), m.group(1) == '"')
            if t:
                edges.append((n, t))
        elif macro_re.match(line):
            macro_files.setdefault(f, n)
    includes[f] = edges

reach_memo = {}


def reach(f, stop=()):
    """Every file of ours f includes, directly or not, each with the file that includes it; the
    walk does not enter the files in stop."""
    key = (f, stop)
    if key in reach_memo:
        return reach_memo[key]
    seen, stack = {}, [f]
    while stack:
        g = stack.pop()
        for _, t in includes.get(g, []):
            if t not in seen and t != f:
                seen[t] = g
                if t not in stop:
                    stack.append(t)
    reach_memo[key] = seen
    return seen


# An include through a macro: the compiler names every header the file reaches; those the literal
# includes do not explain come through the macro, and the first of them are its direct targets.
cxx = shlex.split(os.environ.get("CXX") or "c++")
for f, n in macro_files.items():
    r = subprocess.run(cxx + ["-std=c++20", "-x", "c++", "-MM", "-MG", "-I", root, f],
                       capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"{f}:{n}: includes through a macro the compiler cannot resolve: {r.stderr.strip()}")
        continue
    deps = r.stdout.replace("\\\n", " ").split(":", 1)[1].split()
    found = set()
    for d in deps[1:]:
        p = os.path.relpath(os.path.abspath(d), root) if os.path.isabs(d) or os.path.exists(d) else d
        p = os.path.normpath(p)
        if not p.startswith("..") and (os.path.isfile(p) or OURS.match(p) or program_of(p)):
            found.add(p)
    literal = set(t for _, t in includes[f])
    for t in list(literal):
        literal |= set(reach(t))
    extra = found - literal
    below = set()
    for t in extra:
        below |= set(reach(t))
    includes[f] += [(n, t) for t in sorted(extra - below)]
    reach_memo.clear()


def check(f, n, t, allowed, why):
    if not allowed or not re.match(allowed, t):
        fail(f'{f}:{n}: includes "{t}": {why}')


for f in files:
    top = f.split("/", 1)[0]
    test = bool(TESTCODE.search(f))
    prog = program_of(f)
    for n, t in includes[f]:
        ttop = t.split("/", 1)[0]
        tprog = program_of(t)
        if top == "base":
            check(f, n, t, r"^base/", "base/ includes nothing but itself")
        elif top == "emulator":
            if test:
                check(f, n, t, r"^(base|emulator|testing)/", "emulator tests use the emulator, base/ and testing/ only")
            else:
                check(f, n, t, r"^(base|emulator)/", "the emulator includes only base/")
        elif top == "testing" and not prog:
            if f.startswith("testing/doubles/"):
                check(f, n, t, r"^(base|platform|testing)/", "test doubles sit on base/ and platform/")
            else:
                check(f, n, t, r"^(base|platform|emulator|testing)/",
                      "test support sits on base/, platform/ and the emulator, never on a program")
        elif top == "platform":
            sub = f.split("/")[1] if f.count("/") >= 2 else ""
            if tprog:
                check(f, n, t, "", "platform/ never includes a program")
                continue
            if test:
                continue
            check(f, n, t, r"^(base|platform|emulator)/", "product code never includes test support")
            if ttop == "emulator" and (sub != "machine" or MACHINE_INTERFACE.match(f)):
                check(f, n, t, "", "only the machine builders in platform/machine/ include the emulator")
                continue
            if WIN_BASE.match(f):
                check(f, n, t, rf"^(base/|{WIN_BASE_H})", "the win base includes only base/ and itself")
            elif MACHINE_INTERFACE.match(f):
                check(f, n, t, rf"^(base/|{WIN_BASE_H}|{MACHINE_INTERFACE_H})",
                      "the machine interface includes only base/, the win base and itself")
            else:
                rules = {
                    "linux": (r"^(base|platform/linux|platform/win/win_types\.h)", "platform/linux/ holds plain host backends"),
                    "win": (rf"^(base/|platform/win/|{MACHINE_INTERFACE_H})", "platform/win/ sees the machine through its interface only"),
                    "fs": (rf"^(base/|platform/fs/|{WIN_BASE_H}|{MACHINE_INTERFACE_H})",
                           "platform/fs/ includes only the win base and the machine interface"),
                    "dev": (rf"^(base/|platform/(dev|fs|win|linux)/|{MACHINE_INTERFACE_H})",
                            "platform/dev/ sees the machine through its interface only"),
                    "ui": (rf"^(base/|platform/(ui|win)/|{MACHINE_INTERFACE_H})", "platform/ui/ sees the machine through its interface only"),
                    "com": (rf"^(base/|platform/(com|win)/|{MACHINE_INTERFACE_H})", "platform/com/ sees the machine through its interface only"),
                    "mailclient": (rf"^(base/|platform/(mailclient|com|win)/|{MACHINE_INTERFACE_H})",
                                   "platform/mailclient/ sees the machine through its interface only"),
                }
                if sub in rules:
                    check(f, n, t, *rules[sub])
        elif prog:
            if t.startswith("platform/linux/"):
                check(f, n, t, "", "programs and their tests never include platform/linux/")
            elif tprog and tprog != prog:
                if not arrow_allows(prog, t, test):
                    check(f, n, t, "", f"{prog} never includes another program's code outside its arrows")
            elif not test:
                if ttop in ("emulator", "testing"):
                    check(f, n, t, "", "programs never include the emulator or test support")
                elif t.startswith("platform/machine/") and not MACHINE_INTERFACE.match(t) and t != MACHINE_SELECT:
                    check(f, n, t, "", "programs include of platform/machine only its interface and machine_select.h")

# Product code of a program, followed through every header it reaches; machine_select.h is the one
# door to the builders.
for f in files:
    prog = program_of(f)
    if not prog or TESTCODE.search(f):
        continue
    for n, t in includes[f]:
        if t == MACHINE_SELECT:
            continue
        seen = reach(t, (MACHINE_SELECT,))
        for h in sorted(seen):
            if (h.startswith(("emulator/", "testing/", "platform/linux/"))
                    or (h.startswith("platform/machine/") and not MACHINE_INTERFACE.match(h) and h != MACHINE_SELECT)):
                path = [h]
                while path[-1] != t:
                    path.append(seen[path[-1]])
                fail(f'{f}:{n}: includes "{t}", which reaches "{h}" through {" <- ".join(path[1:])}: '
                     "programs never reach the emulator, the host backends, test support or a machine builder")
                break


# --- the link graph ----------------------------------------------------------------------------
MAY_LINK = {
    "qv_platform_linux": "",
    "qv_platform_win_base": "",
    "qv_platform_machine": "qv_platform_win_base",
    "qv_platform_win": "qv_platform_win_base qv_platform_machine",
    "qv_platform_fs": "qv_platform_win_base qv_platform_machine",
    "qv_platform_dev": "qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_fs qv_platform_linux",
    "qv_ui": "qv_platform_win_base qv_platform_machine qv_platform_win",
    "qv_platform_com": "qv_platform_win_base qv_platform_machine qv_platform_win",
    "qv_platform_mailclient": "qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_com",
    "qv_platform_world": "qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_fs qv_platform_dev "
                         "qv_platform_linux qv_emulator qv_platform_com qv_platform_mailclient",
    "qv_platform": "qv_platform_win_base qv_platform_machine qv_platform_win qv_platform_fs qv_platform_dev "
                   "qv_platform_world qv_platform_com qv_platform_mailclient",
    "qv_emulator": "",
}
TEST_ONLY = {"qv_emulator", "qv_platform_linux", "qv_test_doubles"}

names, links = {}, set()
for line in open(dot, encoding="utf-8"):
    m = re.match(r'\s*"(node\d+)" \[ label = "([^"]+)"', line)
    if m:
        names[m.group(1)] = m.group(2)
    m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
    if m:
        links.add((m.group(1), m.group(2)))
links = sorted((names[a], names[b]) for a, b in links)

# Where each target's sources are, from the compile commands of the same configure.
sources = {}
ccj = os.path.join(build, "compile_commands.json")
for entry in json.load(open(ccj)) if os.path.exists(ccj) else []:
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", entry.get("output", "") or entry.get("command", ""))
    src = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if m and not src.startswith(".."):
        sources.setdefault(m.group(1), []).append(src)


# The folder whose CMakeLists defines each target; a target of the top CMakeLists counts by its sources.
folders = {}
for line in open(os.path.join(build, "CMakeFiles", "TargetDirectories.txt"), encoding="utf-8"):
    m = re.match(re.escape(build) + r"(/.*)?/CMakeFiles/([^/]+)\.dir$", line.strip())
    if m:
        folders[m.group(2)] = (m.group(1) or "/")[1:]


def folder_of_target(t):
    if folders.get(t):
        return folders[t] + "/"
    dirs = [os.path.dirname(s) + "/" for s in sources.get(t, [])]
    return max(set(dirs), key=dirs.count) if dirs else None


def program_of_target(t):
    folder = folder_of_target(t)
    return program_of(folder) if folder else None


def is_test_target(t):
    return any(TESTCODE.search(s) for s in sources.get(t, []) + [folder_of_target(t) or ""])


def is_test_support(t):
    return (folder_of_target(t) or "").startswith("testing/")


def is_ours(t):
    return t.startswith("qv_") or t in sources


for target, lib in links:
    if lib in ("qv_base", "qv_warnings") or not is_ours(lib) or not is_ours(target):
        continue
    test = is_test_target(target)
    prog, lprog = program_of_target(target), program_of_target(lib)
    if lprog and not prog and target in sources:
        fail(f"{target} links {lib}: the layers below never link a program")
    elif target in MAY_LINK:
        if lib.startswith("qv_") and lib not in MAY_LINK[target].split():
            fail(f"{target} links {lib}: not below it in the platform's layers")
    elif (lib in TEST_ONLY or is_test_support(lib)) and not test:
        fail(f"{target} links {lib}: only the platform's builders link the emulator and the host backends, "
             "only tests the doubles and the test support")
    elif prog and lprog and prog != lprog and not arrow_allows(prog, folder_of_target(lib), test):
        fail(f"{target} links {lib}: {prog} never links another program's library outside its arrows")


# A target compiles test sources of its own folder (or of the parts below it) only.
def test_owner(path):
    m = re.search(r"(^|/)(tests|bench|fuzz)(/|$)", path)
    return path[:m.start()] if m else None


for target, srcs in sorted(sources.items()):
    folder = (folder_of_target(target) or "").rstrip("/")
    home = test_owner(folder + "/") if test_owner(folder + "/") is not None else folder
    for src in sorted(srcs):
        owner = test_owner(src)
        if owner is None or not home or owner == home or owner.startswith(home + "/"):
            continue
        fail(f"{target} compiles {src}: a test source of {owner}/ belongs to its own folder's targets; "
             "shared test support is a library under testing/")
        break

for msg in failures:
    print(msg)
sys.stdout.flush()
if failures:
    print("layer check: includes or links cross a layer the wrong way (rules in cmake/check-layers.sh)", file=sys.stderr)
sys.exit(1 if failures else 0)
PY
