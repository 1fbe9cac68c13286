#!/usr/bin/env python3
"""Runs the commands that the READMEs print, so that they cannot drift.

  scripts/docs-check.py [--list] [README.md ...]   (default: README.md, docs/*.md, tools/*/README.md)

A fenced block is checked when the line before it is a marker comment:
  <!-- docs-check: run -->            a sh block: run, from the clone's top folder
  <!-- docs-check: skip REASON -->    a sh block that is not run, and why (long, or needs a person)
  <!-- docs-check: file PATH -->      any block: its text is written to PATH (from the top folder)
                                      before the README's commands run
The run blocks of one README run in order in one bash (set -euo pipefail), so
a step of an earlier block (cd, ". env") holds for the later ones; a prefix
that a block starts with scripts/wine-env.sh start is stopped afterwards in
any case. Every sh block must carry a marker. The paths in the first column
of README.md's layout table must exist, and every file git tracks must be
covered by one of them: a row naming the file (a pattern such as
`common/nodepool.*` or `Tasks/<Name>/icons/` allowed) or its own folder; a
script of scripts/, demo/, bench/ or .ci/ and a file of cmake/ or common/
must also be named in that row. Exit code 0 when everything passed,
1 otherwise, 2 for a wrong command line. Run by scripts/test.sh after the
builds.
"""
import argparse
import fnmatch
import glob
import os
import re
import shlex
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
marker = re.compile(r"^<!-- docs-check: (run|skip|file)\s*(.*?)\s*-->\s*$")
fence = re.compile(r"^(```+)\s*(\w*)\s*$")


def blocks(path):
    """(line, language, marker kind, argument, text) of every fenced block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        m = fence.match(lines[i])
        if not m:
            i += 1
            continue
        start = i
        j = i + 1
        while j < len(lines) and lines[j].strip() != m.group(1):
            j += 1
        before = lines[start - 1] if start > 0 else ""
        k = marker.match(before)
        out.append((start + 1, m.group(2), k.group(1) if k else None, k.group(2) if k else "",
                    "\n".join(lines[start + 1:j])))
        i = j + 1
    return out


def layoutrows(path):
    """(paths in the first column, the row's text) of each row of the "## Layout" table."""
    text = open(path, encoding="utf-8").read()
    m = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not m:
        return []
    rows = []
    for row in m.group(1).split("\n"):
        if not row.startswith("| `"):
            continue
        first = row.split("|")[1]
        rows.append((re.findall(r"`([^`]+)`", first), row))
    return rows


def matches(pattern, path):
    """A layout path (<Name> standing for one name) matches a path, part by part."""
    pattern = re.sub(r"<[^>]+>", "*", pattern).split("/")
    parts = path.split("/")
    return len(pattern) == len(parts) and all(fnmatch.fnmatchcase(p, q) for p, q in zip(parts, pattern))


def mustbenamed(path):
    """A file the layout row covering it must name: a script of the script folders, a cmake or common file."""
    folder = path.split("/")[0]
    if folder in ("cmake", "common"):
        return os.path.basename(path) != "CMakeLists.txt"
    if folder in ("scripts", "demo", "bench", ".ci"):
        try:
            return open(os.path.join(top, path), "rb").read(2) == b"#!"
        except OSError:
            return False
    return False


def uncovered(rows):
    """Tracked files that no layout row covers (or that their row does not name)."""
    listing = subprocess.run(["git", "-C", top, "ls-files"], capture_output=True, text=True)
    if listing.returncode != 0:
        print("   (not a git checkout: tracked files not checked)")
        return []
    out = []
    for path in listing.stdout.split("\n"):
        if not path:
            continue
        folder = os.path.dirname(path) + "/"
        byname = [r for r in rows if any(matches(p, path) for p in r[0])]
        byfolder = [r for r in rows if any(p.endswith("/") and matches(p[:-1], folder[:-1]) for p in r[0])]
        if byname:
            continue
        if not byfolder:
            out.append("%s: no layout row covers it (nor its folder %s)" % (path, folder))
            continue
        if mustbenamed(path):
            name = os.path.basename(path)
            stem = name.split(".")[0]
            if not any(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(stem), r[1]) for r in byfolder):
                out.append("%s: its layout row (%s) does not name it" % (path, folder))
    return out


def check(readme, listonly):
    failures = []
    rel = os.path.relpath(readme, top)
    found = blocks(readme)
    script = ["set -euo pipefail", "cd " + repr(top)]
    started = []
    for line, language, kind, argument, text in found:
        where = "%s:%d" % (rel, line)
        if kind is None:
            if language == "sh":
                failures.append(where + ": a sh block without a docs-check marker")
            continue
        if kind == "skip":
            if not argument:
                failures.append(where + ": a skipped block must say why")
            print("   skip %s (%s)" % (where, argument))
            continue
        if kind == "file":
            print("   file %s -> %s" % (where, argument))
            if not listonly:
                target = os.path.join(top, argument)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                open(target, "w", encoding="utf-8").write(text + "\n")
            continue
        if language != "sh":
            failures.append(where + ": only sh blocks are run")
            continue
        print("   run  %s" % where)
        # One command a line; a line ending in a backslash goes on in the next.
        commands = []
        for n, text_line in enumerate(text.split("\n")):
            if commands and commands[-1][1].endswith("\\"):
                commands[-1] = (commands[-1][0], commands[-1][1] + "\n" + text_line)
            else:
                commands.append((line + 1 + n, text_line))
        for number, command in commands:
            script.append("echo %s" % shlex.quote("+ %s:%d: %s" % (rel, number, command)))
            script.append(command)
        started += re.findall(r"scripts/wine-env\.sh start (\S+)", text)
    if listonly or len(script) == 2:
        return failures
    begun = time.time()
    result = subprocess.run(["bash", "-c", "\n".join(script)], cwd=top, timeout=900,
                            stdin=subprocess.DEVNULL)
    for state in started:
        state = state.replace("$PWD", top)
        subprocess.run([os.path.join(top, "scripts/wine-env.sh"), "stop", state], cwd=top,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("   %s: %s in %.0f s" % (rel, "passed" if result.returncode == 0 else "FAILED", time.time() - begun))
    if result.returncode != 0:
        failures.append("%s: a command failed (exit code %d; the last '+' line above)" % (rel, result.returncode))
    return failures


def main():
    parser = argparse.ArgumentParser(prog="docs-check.py", description=__doc__.split("\n")[0],
                                     epilog="Markers: see the head of scripts/docs-check.py.")
    parser.add_argument("--list", action="store_true", help="name the blocks and check the markers, run nothing")
    parser.add_argument("readmes", nargs="*", help="README files (default: README.md, docs/*.md, tools/*/README.md)")
    args = parser.parse_args()
    readmes = [os.path.abspath(r) for r in args.readmes] or \
        [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "docs/*.md"))) + \
        sorted(glob.glob(os.path.join(top, "tools/*/README.md")))
    failures = []
    begun = time.time()
    for readme in readmes:
        if not os.path.isfile(readme):
            failures.append("%s: no such file" % readme)
            continue
        print("== %s" % os.path.relpath(readme, top))
        failures += check(readme, args.list)
    main_readme = os.path.join(top, "README.md")
    if main_readme in readmes:
        rows = layoutrows(main_readme)
        paths = [p for r in rows for p in r[0]]
        if not paths:
            failures.append("README.md: no layout table")
        for p in paths:
            pattern = re.sub(r"<[^>]+>", "*", p)
            if not glob.glob(os.path.join(top, pattern)):
                failures.append("README.md layout: %s does not exist" % p)
        missing = uncovered(rows) if paths else []
        failures += ["README.md layout: " + m for m in missing]
        print("== README.md layout: %d paths checked, %d tracked files not covered" % (len(paths), len(missing)))
    for f in failures:
        print("docs-check: " + f, file=sys.stderr)
    print("docs-check: %s in %.0f s" % ("passed" if not failures else "%d failure(s)" % len(failures),
                                         time.time() - begun))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
