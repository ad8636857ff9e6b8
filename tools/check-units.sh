#!/usr/bin/env bash
# Compiles every source and every header of the tree on its own, syntax
# only: the builds of the test command are unity builds, where a source may
# lean on an include that another source of its unit made, so a missing
# include goes unseen there and breaks the plain build (one unit per source,
# as an IDE or a newcomer builds). A header is compiled alone as the only
# include of a unit of its own, with the flags of the source of the same
# name, else of a source that includes it, else of a source beside it.
#
#   bash tools/check-units.sh
#
# Every source is taken with the flags of a plain build (no unity, the fuzz
# targets and the benchmarks included), from its compile_commands.json;
# nothing is linked and no object is written. The checks run under Ninja
# with each file's dependencies: run again, it checks only what changed and
# what includes it. Fails naming each file that does not compile.
#
# A source that opens a unit of the unity build in KELO_UNITY_BUILD (the
# first one a unity source includes) is compiled there with nothing ahead
# of it, on its own already: it is left out here once that build is built.
#
# Environment: KELO_UNITS_BUILD (build directory, default build-units),
# KELO_UNITS_JOBS (jobs, default: the processor count), KELO_UNITY_BUILD
# (default build).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KELO_UNITS_BUILD:-$here/build-units}
unity_build=${KELO_UNITY_BUILD:-$here/build}
jobs=${KELO_UNITS_JOBS:-$(nproc)}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=OFF \
  -DKELO_FUZZ=ON -DCMAKE_PROJECT_kelo_tal_INCLUDE="$here/bench/bench.cmake" >/dev/null
# The SOAP service's sources include the code that soapcpp2 generates.
ninja -C "$build" server/soap_gen/soapH.h >/dev/null

python3 - "$here" "$build" "$unity_build" <<'EOF'
import glob, json, os, re, shlex, sys

here, build, unity_build = sys.argv[1], sys.argv[2], sys.argv[3]
units = os.path.join(build, "units")
folders = ("app", "bench", "dev", "gui", "server", "service", "start", "tests", "tools")

def ours(path):
    rel = os.path.relpath(path, here)
    return rel.split(os.sep)[0] in folders and not rel.startswith("..")

sources = {}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not ours(path):
        continue  # generated code (moc, resources, soapcpp2)
    words = shlex.split(entry["command"])
    # Drop the object and the source: "-o OBJ" and "-c SRC".
    flags, skip = [], False
    for w in words[1:]:
        if skip:
            skip = False
            continue
        if w in ("-o", "-c"):
            skip = True
            continue
        flags.append(w)
    sources[path] = (words[0], entry["directory"], flags)

# soapcpp2's interface file: read by soapcpp2 alone, no C++ header.
not_headers = {"server/soap/seal_web_service.h"}
headers = []
for folder in folders:
    for root, _, names in os.walk(os.path.join(here, folder)):
        headers += [os.path.join(root, n) for n in names if n.endswith((".h", ".hpp"))]
headers = sorted(h for h in headers if os.path.relpath(h, here) not in not_headers)

includers = {}
include_line = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
for src in sources:
    for name in include_line.findall(open(src, errors="replace").read()):
        includers.setdefault(os.path.basename(name), []).append(src)

def flags_for(header):
    stem = os.path.splitext(header)[0]
    for ext in (".cpp", ".cc"):
        if stem + ext in sources:
            return stem + ext
    name = os.path.basename(header)
    near = sorted(includers.get(name, []), key=lambda s: (os.path.dirname(s) != os.path.dirname(header), s))
    if near:
        return near[0]
    folder = os.path.dirname(header)
    while folder.startswith(here):
        beside = sorted(s for s in sources if os.path.dirname(s) == folder)
        if beside:
            return beside[0]
        folder = os.path.dirname(folder)
    return None

def esc(path):
    return path.replace("$", "$$").replace(" ", "$ ").replace(":", "$:")

# A source that includes its own "name.moc" (a Q_OBJECT class inside a
# .cpp) gets it from moc here, as the build's AUTOMOC would make it.
moc = None
for root, _, names in os.walk(build):
    if "AutogenInfo.json" in names:
        moc = json.load(open(os.path.join(root, "AutogenInfo.json"))).get("QT_MOC_EXECUTABLE")
        break
moc_include = re.compile(r'^\s*#\s*include\s*"([^"/]+\.moc)"', re.M)

lines = ["ninja_required_version = 1.8", "",
         "rule check",
         "  command = cd $dir && $cxx $flags -fsyntax-only -MD -MF $out.d -MT $out $in && touch $out",
         "  depfile = $out.d", "  deps = gcc", "  description = $in", "",
         "rule moc", f"  command = {moc} $moc_flags $in -o $out", "  description = moc $in", ""]
checks = []
def add(check, src, like, extra=(), after=()):
    cxx, directory, flags = sources[like]
    order = (" || " + " ".join(esc(a) for a in after)) if after else ""
    lines.append(f"build {esc(check)}: check {esc(src)}{order}")
    lines.append(f"  cxx = {cxx}")
    lines.append(f"  dir = {shlex.quote(directory)}")
    lines.append("  flags = " + " ".join(shlex.quote(f) for f in list(extra) + flags).replace("$", "$$"))
    checks.append(check)

# The sources that open a unit of the unity build, where an object shows
# that the unit was compiled.
compiled_alone = set()
for unit in glob.glob(os.path.join(unity_build, "**", "Unity", "unity_*_cxx.cxx"), recursive=True):
    if not os.path.exists(unit + ".o"):
        continue
    first = re.search(r'^\s*#\s*include\s*"([^"]+)"', open(unit, errors="replace").read(), re.M)
    if first:
        compiled_alone.add(os.path.normpath(first.group(1)))

for src in sorted(sources):
    if src in compiled_alone:
        continue
    rel = os.path.relpath(src, here)
    mocs = moc_include.findall(open(src, errors="replace").read())
    moc_dir = os.path.join(units, "moc", rel)
    if mocs and moc is None:
        sys.exit(f"check-units: {rel} includes {mocs[0]}, and no moc was found")
    # moc takes the source's definitions and include folders.
    flags, moc_flags = sources[src][2], []
    for i, w in enumerate(flags):
        if w.startswith(("-D", "-I")) and len(w) > 2:
            moc_flags.append(w)
        elif w in ("-I", "-isystem") and i + 1 < len(flags):
            moc_flags.append("-I" + flags[i + 1])
    for name in mocs:
        lines.append(f"build {esc(os.path.join(moc_dir, name))}: moc {esc(src)}")
        lines.append("  moc_flags = " + " ".join(shlex.quote(f) for f in moc_flags).replace("$", "$$"))
    add(os.path.join(units, "src", rel + ".ok"), src, src,
        extra=["-I" + moc_dir] if mocs else (), after=[os.path.join(moc_dir, n) for n in mocs])
alone = []
for header in headers:
    like = flags_for(header)
    if like is None:
        alone.append(header)
        continue
    rel = os.path.relpath(header, here)
    unit = os.path.join(units, "headers", rel + ".cpp")
    os.makedirs(os.path.dirname(unit), exist_ok=True)
    text = f'#include "{header}"\n'
    if not os.path.exists(unit) or open(unit).read() != text:
        open(unit, "w").write(text)
    add(os.path.join(units, "headers", rel + ".ok"), unit, like)
if alone:
    sys.exit("check-units: no source to borrow flags from for " + ", ".join(alone))

lines += ["", "build all: phony " + " ".join(esc(c) for c in checks), "default all", ""]
text = "\n".join(lines)
path = os.path.join(units, "build.ninja")
os.makedirs(units, exist_ok=True)
if not os.path.exists(path) or open(path).read() != text:
    open(path, "w").write(text)
checked = len(sources) - len(compiled_alone & set(sources))
print(f"check-units: {checked} sources ({len(sources) - checked} more compiled alone in the unity build) "
      f"and {len(headers)} headers")
EOF

# -k 0: every file that fails is named, not only the first; --quiet: only
# the failures are printed.
if ! ninja -C "$build/units" -j "$jobs" -k 0 --quiet; then
  echo "check-units: FAILED: the files named above do not compile on their own" >&2
  exit 1
fi
echo "check-units: every source and header compiles on its own"
