#!/usr/bin/python3
"""Checks that Windows PE files load with ASLR and DEP: DllCharacteristics
carries DYNAMIC_BASE and NX_COMPAT (and HIGH_ENTROPY_VA for a 64-bit file),
the file keeps its base relocations (without them Windows cannot move it),
and no section is both writable and executable.

  scripts/check-hardening.py FILE...      (exit 1 when one is not)
"""
import sys

import pefile

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
RELOCS_STRIPPED = 0x0001
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000


def problems(path):
    pe = pefile.PE(path, fast_load=True)
    found = []
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    wanted = [("DYNAMIC_BASE", DYNAMIC_BASE), ("NX_COMPAT", NX_COMPAT)]
    if wide:
        wanted.append(("HIGH_ENTROPY_VA", HIGH_ENTROPY_VA))
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name, bit in wanted:
        if not flags & bit:
            found.append("DllCharacteristics 0x%04x lacks %s" % (flags, name))
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED or relocations.Size == 0:
        found.append("no base relocations: the file cannot be moved")
    for section in pe.sections:
        if section.Characteristics & SCN_MEM_WRITE and section.Characteristics & SCN_MEM_EXECUTE:
            name = section.Name.rstrip(b"\0").decode("ascii", "replace")
            found.append("section %s is writable and executable" % name)
    return found


USAGE = "usage: scripts/check-hardening.py FILE...\n" + __doc__.split("\n\n")[0] + "\n"


def main(argv):
    if len(argv) >= 2 and argv[1] in ("--help", "-h"):
        sys.stdout.write(USAGE)
        return 0
    if len(argv) < 2 or argv[1].startswith("-"):
        problem = "unknown option %s" % argv[1] if len(argv) >= 2 else "needs a FILE"
        sys.stderr.write("check-hardening.py: %s\n%s" % (problem, USAGE))
        return 2
    failed = 0
    for path in argv[1:]:
        name = path.rsplit("/", 1)[-1]
        try:
            found = problems(path)
        except (OSError, pefile.PEFormatError) as error:
            found = ["not a readable PE file: %s" % error]
        for problem in found:
            print("%s: %s" % (name, problem))
        if found:
            failed = 1
        else:
            print("%s: ASLR and DEP, no writable code" % name)
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
