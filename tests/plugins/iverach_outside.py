#!/usr/bin/python3
"""The icon replacement checked by tools nobody here wrote: a signed sample
with a setup's package appended, changed through the rbhost stand-in, must
come out a well-formed PE for pefile (no warnings, the security entry on the
moved certificate inside the file, the checksum right), keep its package
byte for byte, show only the new icon to wrestool/icotool, and verify with
osslsigncode once signed again.

    iverach_outside.py STATEDIR rbhost.exe Iverach.dll iconsample.exe
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import pefile

state, rbhost, iverach, sample = sys.argv[1:5]
env = dict(os.environ)
for line in open(os.path.join(state, "env")):
    line = line.strip()
    if line.startswith("export "):
        line = line[len("export "):]
    if "=" in line:
        name, value = line.split("=", 1)
        env[name] = value.strip('"').strip("'")
here = os.path.dirname(os.path.abspath(__file__))
runner = os.path.join(here, "..", "..", "scripts", "wine-run.sh")
folder = os.path.join(env["WINEPREFIX"], "drive_c", "iverach-outside")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*command, **kw):
    return subprocess.run(command, capture_output=True, text=True, **kw)


def imageend(pe):
    end = pe.OPTIONAL_HEADER.SizeOfHeaders
    for s in pe.sections:
        if s.SizeOfRawData:
            end = max(end, s.PointerToRawData + s.SizeOfRawData)
    return end


def security(pe):
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return entry.VirtualAddress, entry.Size


def icoimages(data):
    """The pictures of an .ico file's bytes, in directory order."""
    count = struct.unpack_from("<H", data, 4)[0]
    out = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        out.append(data[offset:offset + size])
    return out


shutil.rmtree(folder, ignore_errors=True)
os.makedirs(folder)
try:
    with tempfile.TemporaryDirectory() as keys:
        key, cert = os.path.join(keys, "key.pem"), os.path.join(keys, "cert.pem")
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                   "-days", "2", "-subj", "/CN=Throwaway test signer")
        assert made.returncode == 0, made.stderr
        # A setup: the program, its package appended, then signed as a whole.
        package = os.urandom(200000) + b"PACKAGE-END"
        unsigned = os.path.join(folder, "unsigned.exe")
        signed = os.path.join(folder, "setup.exe")
        with open(sample, "rb") as f:
            program = f.read()
        with open(unsigned, "wb") as f:
            f.write(program + package)
        made = run("osslsigncode", "sign", "-certs", cert, "-key", key, "-in", unsigned, "-out", signed)
        assert made.returncode == 0, made.stdout + made.stderr
        assert run("osslsigncode", "verify", "-CAfile", cert, signed).returncode == 0
        before = pefile.PE(signed)
        with open(signed, "rb") as f:
            original = f.read()
        oldend = imageend(before)
        certat, certsize = security(before)
        assert certat >= oldend and certsize
        before.close()

        icon = os.path.join(folder, "new.ico")
        made = run("convert", "-size", "48x48", "xc:#0000c8", "-define", "icon:auto-resize=48,32,16", icon)
        assert made.returncode == 0, made.stderr
        call = run(runner, state, rbhost, iverach, "-e",
                   "call - Iverach C:\\iverach-outside\\setup.exe C:\\iverach-outside\\new.ico", env=env)
        print(call.stdout.strip())
        check("= True" in call.stdout and "fault" not in call.stdout, "Iverach answered True without faults")

        pe = pefile.PE(signed)
        check(not pe.get_warnings(), "pefile reads it without warnings: %s" % pe.get_warnings())
        with open(signed, "rb") as f:
            after = f.read()
        newend = imageend(pe)
        at, size = security(pe)
        check(at + size <= len(after), "the security entry lies inside the file")
        check(after[at:at + size] == original[certat:certat + certsize], "the entry names the moved certificate")
        check(at % 8 == 0, "the certificate table stays 8-byte aligned")
        check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(), "the PE checksum is right")
        check(after[newend:] == original[oldend:], "the appended package and certificate are intact at the end")
        pe.close()

        listing = run("wrestool", "-l", signed).stdout
        print(listing.strip())
        newimages = icoimages(open(icon, "rb").read())
        # Every picture the new group numbers, in whatever language, is the new one.
        for line in listing.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if f.startswith("--"))
            if fields.get("--type") != "3" or not fields.get("--name", "").isdigit():
                continue
            number = int(fields["--name"])
            if 1 <= number <= len(newimages):
                got = subprocess.run(["wrestool", "-x", "--raw", "--type=3", "--name=%d" % number, "--language=" + fields["--language"],
                     signed], capture_output=True)
                check(got.stdout == newimages[number - 1],
                      "picture %d in language %s is the new one" % (number, fields["--language"]))
        extracted = os.path.join(folder, "extracted")
        os.makedirs(extracted)
        for language in {f.split("=", 1)[1] for line in listing.splitlines() if "--type=14 --name=101 " in line
                         for f in line.split() if f.startswith("--language=")}:
            out = os.path.join(extracted, language + ".ico")
            got = run("wrestool", "-x", "--type=14", "--name=101", "--language=" + language, "-o", out, signed)
            check(got.returncode == 0 and os.path.exists(out), "wrestool extracts group 101 in %s" % language)
            if os.path.exists(out):
                check(icoimages(open(out, "rb").read()) == newimages,
                      "group 101 in language %s is the new icon" % language)
                listed = run("icotool", "-l", out)
                check(listed.returncode == 0 and "--width=48" in listed.stdout, "icotool reads it: " + listed.stdout)

        resigned = os.path.join(folder, "resigned.exe")
        made = run("osslsigncode", "sign", "-certs", cert, "-key", key, "-in", signed, "-out", resigned)
        check(made.returncode == 0, "osslsigncode signs it again: " + made.stdout + made.stderr)
        verified = run("osslsigncode", "verify", "-CAfile", cert, resigned)
        check(verified.returncode == 0, "it verifies after signing again: " + verified.stdout[-400:])
finally:
    shutil.rmtree(folder, ignore_errors=True)

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
