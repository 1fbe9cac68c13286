#!/usr/bin/env python3
"""Writes the task reference and the list of translatable texts from the code's own tables.

  scripts/taskref.py           write docs/task-reference.md and docs/texts.md
  scripts/taskref.py --check   compare them with what the code gives now; exit 1 when they differ

What comes from the code: each task's descriptor (`thistask`: name, tag,
phase, container flag, which arguments Install and Uninstall need) and its
settings table (property, kind, fallback, choices, Add's value), the
library's description (its CMakeLists.txt), the properties its code records
in its node, and every English text the tasks and the uninstaller show, with
how each is looked up. What the code cannot say (what a setting means, what a
task does at install and at uninstall, what it leaves alone) comes from
scripts/taskref.json, merged in by property name; a setting or task that file
does not describe yet is written as "(not described yet)" and named on
stderr, so that a new setting never stops the regeneration. Run it again
after changing a task's table or texts, and commit the two files.
"""
import argparse
import difflib
import glob
import json
import os
import re
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
notesfile = os.path.join(top, "scripts", "taskref.json")
outputs = {"reference": "docs/task-reference.md", "texts": "docs/texts.md"}
undescribed = "(not described yet)"
warnings = []


def read(path):
    return open(os.path.join(top, path), encoding="utf-8").read()


def nocomments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def cstring(literal):
    """The text of one or more adjacent C string literals."""
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', literal)
    out = ""
    for p in parts:
        out += re.sub(r'\\(.)', lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), p)
    return out


def split_top(text, sep=","):
    """Splits at separators outside braces, parentheses and strings."""
    items, depth, current, i = [], 0, "", 0
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            current += text[i:j + 1]
            i = j + 1
            continue
        if c in "{(":
            depth += 1
        elif c in "})":
            depth -= 1
        if c == sep and depth == 0:
            items.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if current.strip():
        items.append(current.strip())
    return items


class constants:
    """Named texts: `const char x[] = "..."` and `constexpr char x[] = "..."`, and lists of them."""

    def __init__(self, sources):
        self.texts, self.lists = {}, {}
        for text in sources:
            for m in re.finditer(r'(?:constexpr|const)\s+char\s+(\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', text):
                self.texts.setdefault(m.group(1), cstring(m.group(2)))
            for m in re.finditer(r'const\s+char\s*\*\s*const\s+(\w+)\[\]\s*=\s*\{(.*?)\};', text, re.S):
                self.lists.setdefault(m.group(1), m.group(2))

    def text(self, token, where):
        token = token.strip()
        if token in ("nullptr", "NULL"):
            return None
        if token.startswith('"'):
            return cstring(token)
        name = token.split("::")[-1]
        if name in self.texts:
            return self.texts[name]
        # A name this script cannot follow: shown as the code's name, and said,
        # so that a new setting never stops the regeneration.
        warnings.append("%s: cannot read the text %r: written as its name" % (where, token))
        return token

    def choices(self, token, where):
        token = token.strip()
        if token in ("{}", ""):
            return []
        if token not in self.lists:
            warnings.append("%s: cannot read the choices %r: written as its name" % (where, token))
            return [token]
        return [self.text(t, where) for t in split_top(self.lists[token])]


settingtypes = {"text": "STRING", "flag": "BOOLEAN", "choice": "STRING", "radio": "STRING", "item": "STRING",
                "color": "COLOR"}
settingcontrols = {"text": "text box", "flag": "check box", "choice": "list", "radio": "buttons",
                   "item": "project item (its `id`)", "color": "no control"}
argumentflags = {"needs_target": 1, "install_needs_context": 2, "uninstall_needs_context": 4, "needs_context": 6,
                 "install_without_node": 8, "uninstall_without_node": 16}


def vocabulary():
    text = nocomments(read("Tasks/framework/vocabulary.h"))
    tags = dict(re.findall(r'constexpr char (\w+)\[\] = "(\w{4})";', text.split("namespace tasktag")[1].split("}")[0]))
    phases = {k: int(v) for k, v in re.findall(r"(phase_\w+) = (\d+)", text)}
    builtin = re.search(r"builtintypes\[\] = \{(.*?)\};", text).group(1)
    nodetypes = dict(re.findall(r'constexpr char (\w+)\[\] = "(\w+)";', text.split("namespace nodetype")[1].split("}")[0]))
    builtins = [nodetypes[t.split("::")[1]] if "::" in t else cstring(t) for t in split_top(builtin)]
    phasewords = dict(re.findall(r'constexpr char (\w+)\[\] = "(\d)";', text.split("namespace phasetext")[1].split("}")[0]))
    return tags, phases, builtins, phasewords


def tasksources(name):
    files = sorted(glob.glob(os.path.join(top, "Tasks", name, "*.cpp")))
    cmake = read("Tasks/%s/CMakeLists.txt" % name)
    if "picturetasks" in cmake:
        files += sorted(glob.glob(os.path.join(top, "Tasks", "pictures", "*.cpp")))
    return [os.path.relpath(f, top) for f in files], cmake


def readtask(name, tags, phases):
    files, cmake = tasksources(name)
    texts = {f: nocomments(read(f)) for f in files}
    headers = sorted(glob.glob(os.path.join(top, "Tasks", name, "*.h"))) + \
        sorted(glob.glob(os.path.join(top, "Tasks", "framework", "*.h")))
    names = constants(list(texts.values()) + [nocomments(open(h, encoding="utf-8").read()) for h in headers])
    m = re.search(r'DESCRIPTION\s+"([^"]*)"', cmake)
    description = m.group(1) if m else ""
    kind = None
    for f, text in texts.items():
        m = re.search(r"const taskkind thistask = \{(.*?)\};", text, re.S)
        if m:
            kind, kindfile = split_top(m.group(1)), f
    if kind is None:
        raise SystemExit("taskref.py: Tasks/%s: no `thistask`" % name)
    where = kindfile
    fields = ["name", "tag", "iconid", "phase", "container", "dialogid", "largeiconid", "smalliconid", "settings",
              "settingcount", "hooks", "arguments", "namecontrol", "defaultname", "phaseonedit", "create",
              "smalliconinedit"]
    if "TASK_SETTINGS" in kind[8]:
        m = re.match(r"TASK_SETTINGS\((\w+)\)", kind[8])
        kind = kind[:8] + [m.group(1), m.group(1) + " count"] + kind[9:]
    d = dict(zip(fields, kind))
    task = {"library": name, "description": description, "name": names.text(d["name"], where),
            "tag": tags[d["tag"].split("::")[1]], "phase": phases[d["phase"]],
            "container": d["container"] == "true", "dialog": d.get("dialogid", "0") != "0",
            "defaultname": names.text(d["defaultname"], where) if "defaultname" in d else "",
            "phaseonedit": d.get("phaseonedit") == "true", "settings": [], "records": []}
    arguments = 6
    if "arguments" in d:
        arguments = 0
        for flag in d["arguments"].split("|"):
            flag = flag.strip()
            arguments |= argumentflags[flag] if flag in argumentflags else int(flag)
    task["arguments"] = arguments
    table = d["settings"]
    if table != "nullptr":
        m = None
        for f, text in texts.items():
            m = re.search(r"const tasksetting %s\[\] = \{(.*?)\n\};" % table, text, re.S)
            if m:
                break
        if not m:
            raise SystemExit("taskref.py: Tasks/%s: no settings table %s" % (name, table))
        for row in split_top(m.group(1)):
            cells = split_top(row.strip()[1:-1])
            cells += [None] * (9 - len(cells))
            prop, control, kindname, fallback, choices, browse, filt, initial, addonly = cells
            kindname = kindname.split("::")[1]
            setting = {"property": names.text(prop, where), "kind": kindname, "type": settingtypes[kindname],
                       "shown": control.strip() != "0", "fallback": names.text(fallback, where),
                       "choices": names.choices(choices or "{}", where),
                       "initial": names.text(initial, where) if initial else None,
                       "addonly": (addonly or "false").strip() == "true"}
            if kindname == "item" and filt:
                setting["filter"] = names.text(filt, where)
            task["settings"].append(setting)
    tabled = {s["property"] for s in task["settings"]}
    for f, text in texts.items():
        for m in re.finditer(r'properties\.(set\w*)\(\s*("(?:[^"\\]|\\.)*"|\w+)\s*,', text):
            token = m.group(2)
            if not token.startswith('"') and token not in names.texts:
                continue  # a name made at run time (a variable's): no fixed property
            prop = names.text(token, f)
            if prop and prop not in task["records"]:
                task["records"].append(prop)
    # Records written through a shared helper (a kept value, a plan) are named
    # by a constant of the task's own: the names described as its records
    # count when the task's code holds them as a text.
    described = json.load(open(notesfile, encoding="utf-8"))["tasks"].get(name, {}).get("records", {})
    for prop in described:
        if prop not in task["records"] and any('"%s"' % prop in text for text in texts.values()):
            task["records"].append(prop)
    task["records"] = [p for p in task["records"] if p not in tabled] + \
        [p for p in task["records"] if p in tabled]
    task["rerecorded"] = [p for p in task["records"] if p in tabled]
    return task


def alltasks():
    tags, phases, builtins, phasewords = vocabulary()
    tasks = []
    for cmake in sorted(glob.glob(os.path.join(top, "Tasks", "*", "CMakeLists.txt"))):
        name = os.path.basename(os.path.dirname(cmake))
        if re.search(r"add_task_plugin\(NAME", open(cmake, encoding="utf-8").read()):
            tasks.append(readtask(name, tags, phases))
    return tasks, phases, builtins


def cell(text):
    return (text or "").replace("|", "\\|").replace("\r\n", "\\r\\n").replace("\n", " ")


def quoted(text):
    if text is None:
        return "—"
    if text == "":
        return "empty"
    return '"%s"' % cell(text)


def note(notes, *path):
    here = notes
    for p in path:
        if not isinstance(here, dict) or p not in here:
            warnings.append("not described: " + " / ".join(path))
            return undescribed
        here = here[p]
    return here


phasenames = {0: "pictures and messages", 1: "prerequisites", 2: "processes", 3: "conditions", 4: "system",
              5: "registration"}


def reference(tasks, phases, builtins, notes):
    out = ["# Task reference", "",
           "<!-- Written by scripts/taskref.py from each task's descriptor and settings table and from",
           "     scripts/taskref.json; do not edit: change those and run scripts/taskref.py. -->", "",
           "Every task kind: the library that carries it, the tag that is its node's `type`, its phase (the",
           "property \"Process\" that `Add` writes), what it does at install and at uninstall, its settings",
           "(the node's properties that `Add` and `Edit` write), what it records in its node at install for",
           "its `Uninstall`, and what it leaves alone. How to put tasks into a product:",
           "[the setup author's guide](authoring.md); the texts a \"LANG\" node translates: [texts](texts.md).",
           "",
           "A setting's type is the property's type in the project stream: \"STRING\", \"BOOLEAN\" (\"True\" or",
           "\"False\") or \"COLOR\" (decimal 0xRRGGBB). A missing property reads as its default. A setting of",
           "the kind *project item* holds the `id` of another item of the project (a file or folder) as",
           "decimal text; the task finds that item from the root and uses what the item recorded (its",
           "\"InstalledPath\"). \"Add only\" settings are written by `Add` and kept by `Edit`; the settings",
           "dialog does not show them.", "",
           "Phases run in the order 0 to 5 at install. At uninstall the uninstaller calls phases 6, 5 and 4,",
           "then deletes the files and folders (calling container tasks after their contents), then phase 2;",
           "at Finish phase 6 again after success, 7 after failure.", "",
           "Node types the setup handles itself, with no task library: " +
           ", ".join('"%s"' % b for b in builtins) + ".", "",
           "| library | tag | name | phase | container | what for |", "|---|---|---|---|---|---|"]
    for t in tasks:
        out.append("| [`%s`](#%s) | \"%s\" | \"%s\" | %d (%s) | %s | %s |" % (
            t["library"], t["library"].lower(), t["tag"], cell(t["name"]), t["phase"], phasenames.get(t["phase"], ""),
            "yes" if t["container"] else "no", cell(t["description"])))
    for t in tasks:
        n = notes.get("tasks", {}).get(t["library"], {})
        if not n:
            warnings.append("not described: task " + t["library"])
        out += ["", "## %s" % t["library"], "",
                "%s. Tag \"%s\", name \"%s\", phase %d (%s)%s." % (
                    t["description"], t["tag"], cell(t["name"]), t["phase"], phasenames.get(t["phase"], ""),
                    ", a container task: the setup descends into its children only when it leaves the node's "
                    "container flag set" if t["container"] else ""), ""]
        args = t["arguments"]
        needs = []
        if args & 1:
            needs.append("`Install` answers 0 without a target folder")
        if args & 2:
            needs.append("`Install` answers 0 without an `installcontext`")
        if args & 4:
            needs.append("`Uninstall` answers 0 without an `installcontext`")
        if args & 8:
            needs.append("`Install` with no node answers 1 and does nothing")
        if args & 16:
            needs.append("`Uninstall` with no node answers 1 and does nothing")
        if not t["dialog"]:
            needs.append("it has no settings dialog: `Add` writes the defaults and `Edit` changes nothing")
        if t["defaultname"]:
            needs.append('`Add` names the node "%s"' % cell(t["defaultname"]))
        if t["phaseonedit"]:
            needs.append('`Edit` writes "Process" again')
        if needs:
            out += ["Calls: " + "; ".join(needs) + ".", ""]
        out += ["- **Install:** " + note(notes, "tasks", t["library"], "install"),
                "- **Uninstall:** " + note(notes, "tasks", t["library"], "uninstall"),
                "- **Leaves alone:** " + note(notes, "tasks", t["library"], "leaves"), ""]
        extra = n.get("extra", [])
        if t["settings"] or extra:
            out += ["| setting | type | kind | default | names an item by `id` | meaning |",
                    "|---|---|---|---|---|---|"]
            for s in t["settings"]:
                default = quoted(s["fallback"])
                if s["initial"] is not None and s["initial"] != s["fallback"]:
                    default += "; `Add` writes %s" % quoted(s["initial"])
                kind = settingcontrols[s["kind"]]
                if s["choices"]:
                    kind += ": " + ", ".join(quoted(c) for c in s["choices"])
                if s["addonly"]:
                    kind += "; Add only"
                elif not s["shown"] and s["kind"] != "color":
                    kind += "; not in the dialog"
                meaning = note(notes, "tasks", t["library"], "settings", s["property"])
                out.append("| \"%s\" | %s | %s | %s | %s | %s |" % (
                    cell(s["property"]), s["type"], kind, default, "yes" if s["kind"] == "item" else "no",
                    cell(meaning)))
            for e in extra:
                out.append("| \"%s\" | %s | %s | %s | %s | %s |" % (
                    cell(e["property"]), e["type"], cell(e.get("kind", "set by the dialog")),
                    cell(e.get("default", "—")), "yes" if e.get("item") else "no", cell(e["meaning"])))
            out.append("")
            tabled = {s["property"] for s in t["settings"]} | {e["property"] for e in extra}
            for prop in n.get("settings", {}):
                if prop not in tabled:
                    warnings.append("described but not in the table: %s / %s" % (t["library"], prop))
        else:
            out += ["No settings.", ""]
        if t["records"]:
            out += ["Other properties its code writes in its node (recorded at install unless said):", ""]
            for prop in t["records"]:
                again = " (the setting's property, written again)" if prop in t["rerecorded"] else ""
                out.append("- \"%s\"%s: %s" % (cell(prop), again, note(notes, "tasks", t["library"], "records", prop)))
            out.append("")
        else:
            out += ["Records nothing in its node.", ""]
    return "\n".join(out).rstrip("\n") + "\n"


def texts(tasks, notes):
    """(text, who, how it is looked up) of every English text shown at install and uninstall."""
    rows = []

    def add(text, who, looked):
        if text and not any(r[0] == text and r[1] == who for r in rows):
            rows.append((text, who, looked))

    for t in tasks:
        files, _ = tasksources(t["library"])
        for f in files:
            body = nocomments(read(f))
            names = constants([body])
            for m in re.finditer(r'\b(showstatus|tellsetupuser|localize)\(([^;]*?)\)\s*[;,)]', body, re.S):
                args = split_top(m.group(2))
                for a in args[1:2] if m.group(1) in ("showstatus", "localize") else args[2:3]:
                    a = a.strip()
                    if a.startswith('"') or a in names.texts:
                        add(names.text(a, f), t["library"], "status line" if m.group(1) == "showstatus" else
                            "message box")
        for rc in glob.glob(os.path.join(top, "Tasks", t["library"], "*.rc")):
            body = open(rc, encoding="utf-8").read()
            for block in re.findall(r"STRINGTABLE\s*BEGIN(.*?)END", body, re.S):
                for ident, lit in re.findall(r'(\w+)\s+((?:"(?:[^"]|"")*"\s*)+)', block):
                    add(lit.strip()[1:-1].replace('""', '"'), t["library"], "message box")
    # The framework's own texts, shown for every task.
    for f in sorted(glob.glob(os.path.join(top, "Tasks", "framework", "*.cpp"))):
        body = nocomments(open(f, encoding="utf-8").read())
        for m in re.finditer(r'\b(showstatus|tellsetupuser)\(([^;]*?)\)\s*;', body, re.S):
            args = split_top(m.group(2))
            a = args[1 if m.group(1) == "showstatus" else 2].strip() if len(args) > 2 else ""
            if a.startswith('"'):
                add(cstring(a), "every task", "status line")
    # The uninstaller: its pages, its status steps and its string table.
    rc = open(os.path.join(top, "UnInstall", "uninstall.rc"), encoding="utf-8").read()
    table = dict((i, s.strip()[1:-1].replace('""', '"').replace("\\r\\n", "\r\n"))
                 for block in re.findall(r"STRINGTABLE\s*BEGIN(.*?)END", rc, re.S)
                 for i, s in re.findall(r'(\w+)\s+((?:"(?:[^"]|"")*"\s*)+)', block))
    sources = "".join(nocomments(open(f, encoding="utf-8").read())
                      for f in sorted(glob.glob(os.path.join(top, "UnInstall", "*.cpp"))))
    looked = set(re.findall(r"fileerror\([^;]*?(IDS_\w+)", sources))
    looked |= set(re.findall(r"fileerror\([^;]*?\?\s*(IDS_\w+)\s*:\s*(IDS_\w+)", sources) and
                  [x for p in re.findall(r"fileerror\([^;]*?\?\s*(IDS_\w+)\s*:\s*(IDS_\w+)", sources) for x in p] or [])
    pagespec = re.search(r"const pagespec pages\[\] = \{(.*?)\n\};", sources, re.S)
    looked |= set(re.findall(r"\{IDD_\w+,\s*(IDS_\w+)", pagespec.group(1) if pagespec else ""))
    for dialog, body in re.findall(r"(IDD_\w+) DIALOGEX.*?BEGIN(.*?)\nEND", rc, re.S):
        for lit in re.findall(r'(?:CONTROL|LTEXT|RTEXT|CTEXT)\s+((?:"(?:[^"]|"")*"))\s*,', body):
            text = lit[1:-1].replace('""', '"').replace("\\r\\n", "\r\n")
            add(text, "uninstaller, %s page" % dialog[4:].lower(), "page text")
    for ident, text in table.items():
        if ident in looked:
            add(text, "uninstaller", "window title" if "TITLE" in ident else "message box")
    for m in re.finditer(r'showstep\(\s*("(?:[^"\\]|\\.)*")', sources):
        add(cstring(m.group(1)), "uninstaller", "status line, followed by the item's name")
    fixed = []
    for ident, text in table.items():
        if ident not in looked:
            fixed.append((text, "uninstaller"))
    for m in re.finditer(r'static const char lead\[\] = ("(?:[^"\\]|\\.)*")', sources):
        fixed.append((cstring(m.group(1)) + "...", "uninstaller"))
    for f in sorted(glob.glob(os.path.join(top, "Tasks", "*", "*.cpp"))):
        body = nocomments(open(f, encoding="utf-8").read())
        for m in re.finditer(r'MessageBoxA\([^;]*?"Debug"', body):
            fixed.append(("(developer messages, caption \"Debug\")", os.path.basename(os.path.dirname(f))))
    out = ["# Texts a \"LANG\" node translates", "",
           "<!-- Written by scripts/taskref.py from the tasks' and the uninstaller's code and resources;",
           "     do not edit: run scripts/taskref.py. -->", "",
           "Every text the tasks show while a product installs and the uninstaller shows while it is",
           "removed is an English text that is also its key: the setup and the uninstaller look each one",
           "up in the project's \"LANG\" node (a property whose name is the English text, character for",
           "character, and whose text is the translation) and show the English text when the node has no",
           "such property. \"^1\" stands for a value (the product's name, a file's name); the translation",
           "should carry it too; \"\\\\r\\\\n\" in a key is a line break (carriage return and line feed).",
           "A status text that ends in \": \" is followed by an item's name. The",
           "buttons (Next, Cancel, Finish, OK) are the system's own and show in the system's language. See",
           "[the setup author's guide](authoring.md) for a \"LANG\" node in a product and",
           "`demo/acme.json` for a German one.", "",
           "| key (the English text) | shown by | where |", "|---|---|---|"]
    for text, who, how in rows:
        out.append("| `%s` | %s | %s |" % (cell(text).replace("`", "'"), cell(who), how))
    out += ["", "Shown in English always (not looked up): the uninstaller's texts from before a manifest is",
            "read and those naming a library it could not use, the picture tasks' developer messages, and",
            "the settings dialogs of the tasks (authoring time):", ""]
    fixed += [(text, who) for who, text in notes.get("untranslated", [])]
    seen = set()
    for text, who in fixed:
        if (text, who) in seen:
            continue
        seen.add((text, who))
        shown = text if text.startswith("(") or who in [w for w, _ in notes.get("untranslated", [])] else '"%s"' % cell(text)
        out.append("- %s: %s" % (who, shown))
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(prog="taskref.py", description=__doc__.split("\n")[0],
                                     epilog="Described by hand: scripts/taskref.json.")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit 1 when the checked-in files differ from the generated ones")
    args = parser.parse_args()
    notes = json.load(open(notesfile, encoding="utf-8"))
    tasks, phases, builtins = alltasks()
    made = {"reference": reference(tasks, phases, builtins, notes), "texts": texts(tasks, notes)}
    for w in sorted(set(warnings)):
        print("taskref.py: " + w, file=sys.stderr)
    status = 0
    for key, path in outputs.items():
        full = os.path.join(top, path)
        if args.check:
            now = open(full, encoding="utf-8").read() if os.path.exists(full) else ""
            if now != made[key]:
                sys.stdout.writelines(difflib.unified_diff(now.splitlines(True), made[key].splitlines(True),
                                                           path + " (checked in)", path + " (from the code)"))
                print("taskref.py: %s differs from the code: run scripts/taskref.py and commit it" % path,
                      file=sys.stderr)
                status = 1
        else:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            open(full, "w", encoding="utf-8").write(made[key])
            print("taskref.py: wrote %s (%d tasks)" % (path, len(tasks)))
    if args.check and status == 0:
        print("taskref.py: %s match the code (%d tasks)" % (" and ".join(outputs.values()), len(tasks)))
    return status


if __name__ == "__main__":
    sys.exit(main())
