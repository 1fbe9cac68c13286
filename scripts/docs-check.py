#!/usr/bin/env python3
"""Runs the commands that the READMEs print, so that they cannot drift.

  scripts/docs-check.py [--list] [README.md ...]   (default: README.md, tools/*/README.md, docs/*.md)

A fenced block is checked when the line before it is a marker comment:
  <!-- docs-check: run -->            a sh block: run, from the clone's top folder
  <!-- docs-check: skip REASON -->    a sh block that is not run, and why (long, or needs a person)
  <!-- docs-check: file PATH -->      any block: its text is written to PATH (from the top folder)
                                      before the README's commands run
The run blocks of one README run in order in one bash (set -euo pipefail), so
a step of an earlier block (cd, ". env") holds for the later ones; a prefix
that a block starts with scripts/wine-env.sh start is stopped afterwards in
any case. Every sh block must carry a marker. The paths in the first column
of README.md's layout table must exist. Exit code 0 when everything passed,
1 otherwise, 2 for a wrong command line. Run by scripts/test.sh after the
builds.
"""
import argparse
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


def layoutpaths(path):
    """Paths in the first column of the "## Layout" table."""
    text = open(path, encoding="utf-8").read()
    m = re.search(r"^## Layout\n(.*?)(?=^## )", text, re.S | re.M)
    if not m:
        return []
    paths = []
    for row in m.group(1).split("\n"):
        if not row.startswith("| `"):
            continue
        first = row.split("|")[1]
        paths += re.findall(r"`([^`]+)`", first)
    return paths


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
    parser.add_argument("readmes", nargs="*", help="README files (default: README.md, tools/*/README.md, docs/*.md)")
    args = parser.parse_args()
    readmes = [os.path.abspath(r) for r in args.readmes] or \
        [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "tools/*/README.md"))) + \
        sorted(glob.glob(os.path.join(top, "docs/*.md")))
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
        paths = layoutpaths(main_readme)
        if not paths:
            failures.append("README.md: no layout table")
        for p in paths:
            pattern = re.sub(r"<[^>]+>", "*", p)
            if not glob.glob(os.path.join(top, pattern)):
                failures.append("README.md layout: %s does not exist" % p)
        print("== README.md layout: %d paths checked" % len(paths))
    for f in failures:
        print("docs-check: " + f, file=sys.stderr)
    print("docs-check: %s in %.0f s" % ("passed" if not failures else "%d failure(s)" % len(failures),
                                         time.time() - begun))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
