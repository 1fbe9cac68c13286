#!/usr/bin/python3
"""Reads the version resource of a built PE file with pefile and checks it.

  check_version.py FILE VERSION DESCRIPTION COMPANY PRODUCT COPYRIGHT [--program]

VERSION is the project's version (1, 2, 3 or 4 numbers). --program: the file
is the uninstaller, whose manifest must declare every Windows version from
Vista to 11 and ask for elevation and DPI awareness, and whose header must mark
it terminal-server aware. Prints the resource's size.
"""
import re
import sys

import pefile

RT_VERSION = 16
RT_MANIFEST = 24
SUPPORTED_OS = {
    "e2011457-1546-43c5-a5fe-008deee3d3f0": "Windows Vista",
    "35138b9a-5d96-4fbd-8e2d-a2440225f93a": "Windows 7",
    "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38": "Windows 8",
    "1f676c76-80e1-4239-95bb-83d0f6d0da78": "Windows 8.1",
    "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a": "Windows 10 and 11",
}
TERMINAL_SERVER_AWARE = 0x8000


def resources(pe, kind):
    """The data of every resource of one type, as (name, bytes)."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            for language in named.directory.entries:
                data = language.data.struct
                found.append((named.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def main():
    args = sys.argv[1:]
    program = "--program" in args
    args = [a for a in args if a != "--program"]
    path, version, description, company, product, copyright_ = args
    name = path.replace("\\", "/").rsplit("/", 1)[-1]
    numbers = [int(n) for n in version.split(".")]
    numbers += [0] * (4 - len(numbers))
    dotted = ".".join(str(n) for n in numbers)
    errors = []

    pe = pefile.PE(path)
    blocks = resources(pe, RT_VERSION)
    if len(blocks) != 1:
        errors.append(f"{len(blocks)} version resources, not 1")
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    if fixed is None:
        errors.append("no fixed file information")
    else:
        for field in ("File", "Product"):
            got = [getattr(fixed, field + "VersionMS") >> 16, getattr(fixed, field + "VersionMS") & 0xFFFF,
                   getattr(fixed, field + "VersionLS") >> 16, getattr(fixed, field + "VersionLS") & 0xFFFF]
            if got != numbers:
                errors.append(f"{field}Version numbers {got}, expected {numbers}")
        filetype = 1 if program else 2  # VFT_APP, VFT_DLL
        if fixed.FileType != filetype:
            errors.append(f"FileType {fixed.FileType}, expected {filetype}")
        if fixed.FileOS != 0x40004:
            errors.append(f"FileOS {fixed.FileOS:#x}, expected VOS_NT_WINDOWS32")
    tables = []
    translations = []
    for info in getattr(pe, "FileInfo", [[]])[0] if getattr(pe, "FileInfo", None) else []:
        if info.Key == b"StringFileInfo":
            tables += info.StringTable
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))
    if len(tables) != 1:
        errors.append(f"{len(tables)} string tables, expected 1")
    strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()} if tables else {}
    expected = {
        "CompanyName": company,
        "FileDescription": description,
        "FileVersion": dotted,
        "InternalName": name.rsplit(".", 1)[0],
        "LegalCopyright": copyright_,
        "OriginalFilename": name,
        "ProductName": product,
        "ProductVersion": dotted,
    }
    for key, value in expected.items():
        if strings.get(key) != value:
            errors.append(f"{key} is {strings.get(key)!r}, expected {value!r}")
    if tables:
        table = tables[0].LangID.decode().lower()
        wanted = f"0x{table[:4]} 0x{table[4:]}"
        if translations != [wanted]:
            errors.append(f"translations {translations}, expected [{wanted!r}] to match the string table {table}")

    if program:
        manifests = resources(pe, RT_MANIFEST)
        text = manifests[0][1].decode("utf-8") if manifests else ""
        declared = {g.lower() for g in re.findall(r'supportedOS\s+Id="\{([0-9a-fA-F-]+)\}"', text)}
        for guid, system in SUPPORTED_OS.items():
            if guid not in declared:
                errors.append(f"the manifest does not declare {system} ({guid})")
        if 'level="requireAdministrator"' not in text:
            errors.append("the manifest no longer asks for elevation")
        if "<dpiAware" not in text or "<dpiAwareness" not in text:
            errors.append("the manifest no longer declares DPI awareness")
        if not pe.OPTIONAL_HEADER.DllCharacteristics & TERMINAL_SERVER_AWARE:
            errors.append("not marked terminal-server aware")

    size = len(blocks[0][1]) if blocks else 0
    for error in errors:
        print(f"{name}: {error}")
    print(f"{name}: version resource {size} bytes{', ' + strings.get('FileVersion', '') if strings else ''}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
