"""Writes zip fixtures with python's own zipfile, so that extraction is tested against archives our code
did not make.

    zips.py <kind> <output>          one of the fixtures below
    zips.py tree <folder> <output>   the folder's entries below its parent, links kept as links, modes kept
"""
import io
import os
import stat
import struct
import sys
import zipfile

APP = "Halvorn.app/"


def info(name, mode):
    i = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    i.create_system = 3  # unix, so that the mode below is read
    i.external_attr = mode << 16
    return i


def add_file(z, name, data, mode=0o644, compress=zipfile.ZIP_DEFLATED):
    i = info(name, stat.S_IFREG | mode)
    i.compress_type = compress
    z.writestr(i, data)


def add_dir(z, name, mode=0o755):
    i = info(name.rstrip("/") + "/", stat.S_IFDIR | mode)
    i.external_attr |= 0x10
    z.writestr(i, b"")


def add_link(z, name, target):
    z.writestr(info(name, stat.S_IFLNK | 0o777), target.encode())


def app(z):
    add_dir(z, APP)
    add_dir(z, APP + "Contents")
    add_dir(z, APP + "Contents/MacOS")
    add_file(z, APP + "Contents/MacOS/Halvorn", b"#!/bin/sh\nexit 0\n", 0o755)
    add_file(z, APP + "Contents/Info.plist", b"<plist/>\n")
    add_dir(z, APP + "Contents/Resources/Sub")
    add_file(z, APP + "Contents/Resources/Sub/data.bin", bytes(range(256)) * 40, 0o600)
    add_link(z, APP + "Contents/Current", "Resources/Sub")


def patch_sizes(path, uncompressed):
    """Rewrites the declared uncompressed size of the first entry in both of its headers."""
    data = bytearray(open(path, "rb").read())
    local = data.find(b"PK\x03\x04")
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<I", data, local + 22, uncompressed)
    struct.pack_into("<I", data, central + 24, uncompressed)
    open(path, "wb").write(bytes(data))


def write(kind, out):
    with zipfile.ZipFile(out, "w") as z:
        if kind == "good":
            app(z)
        elif kind == "setid":
            app(z)
            add_file(z, APP + "Contents/MacOS/helper", b"x", 0o6755)
            add_dir(z, APP + "Contents/Sticky", 0o1777)
        elif kind == "slip":
            app(z)
            add_file(z, APP + "../../evil", b"x")
        elif kind == "absolute":
            app(z)
            add_file(z, "/tmp/halvorn-absolute-evil", b"x")
        elif kind == "dotdir":
            add_file(z, APP + "./Contents/x", b"x")
        elif kind == "throughlink":
            app(z)
            add_link(z, APP + "Contents/Link", "Resources")
            add_file(z, APP + "Contents/Link/evil", b"x")
        elif kind == "linkout":
            app(z)
            add_link(z, APP + "Contents/Out", "../../outside")
        elif kind == "linkabsolute":
            app(z)
            add_link(z, APP + "Contents/Out", "/etc")
        elif kind == "linkchain":
            app(z)
            add_link(z, APP + "Up", "..")
            add_link(z, APP + "Out", "Up/..")
        elif kind == "dangling":
            app(z)
            add_link(z, APP + "Contents/Nothing", "Resources/none")
        elif kind == "duplicate":
            app(z)
            add_file(z, APP + "Contents/Info.plist", b"<plist>second</plist>\n")
        elif kind == "fileanddir":
            app(z)
            add_file(z, APP + "Contents/Resources", b"x")
        elif kind == "fifo":
            app(z)
            z.writestr(info(APP + "Contents/pipe", stat.S_IFIFO | 0o644), b"")
        elif kind == "device":
            app(z)
            z.writestr(info(APP + "Contents/dev", stat.S_IFCHR | 0o644), b"")
        elif kind == "encrypted":
            i = info(APP + "secret", stat.S_IFREG | 0o644)
            i.flag_bits |= 0x1
            z.writestr(i, b"not really encrypted")
        elif kind == "manyentries":
            add_dir(z, APP)
            for n in range(40):
                add_file(z, APP + "f%02d" % n, b"x")
        elif kind in ("bigdeclared", "liar"):
            add_file(z, APP + "zeros", bytes(8 << 20))
        elif kind == "forkfolder":
            app(z)
            add_file(z, "__MACOSX/" + APP + "._Info.plist", b"fork")
        elif kind == "hiddentop":
            app(z)
            add_file(z, ".hidden", b"x")
        elif kind == "secondapp":
            app(z)
            add_file(z, "Other.app/Contents/Info.plist", b"x")
        elif kind == "othername":
            add_file(z, "Other.app/Contents/Info.plist", b"x")
        elif kind == "applink":
            add_link(z, "Halvorn.app", "elsewhere")
        elif kind == "appfile":
            add_file(z, "Halvorn.app", b"x")
        elif kind == "deepname":
            # 65 components, each a folder the extractor would have to track.
            add_file(z, APP + "a/" * 63 + "f", b"x")
        elif kind == "longname":
            # 1,025 bytes in six components, none longer than a file system allows.
            name = APP + ("n" * 200 + "/") * 4
            add_file(z, name + "f" * (1025 - len(name)), b"x")
        elif kind == "atlimits":
            app(z)
            add_file(z, APP + "a/" * 62 + "f", b"deepest")
            name = APP + ("n" * 200 + "/") * 4
            add_file(z, name + "f" * (1024 - len(name)), b"longest")
        elif kind == "deeptree":
            # 600 folders deep in a few kilobytes, then an entry that fails the extraction, which must
            # then remove the whole tree again.
            add_file(z, APP + "d/" * 599 + "f", b"x")
            add_file(z, APP + "d/" * 599 + "f", b"again")
        else:
            raise SystemExit("unknown kind " + kind)
    if kind == "bigdeclared":
        patch_sizes(out, 0xC0000000)
    if kind == "encrypted":
        data = bytearray(open(out, "rb").read())
        data[data.find(b"PK\x03\x04") + 6] |= 1
        data[data.find(b"PK\x01\x02") + 8] |= 1
        open(out, "wb").write(bytes(data))
    if kind == "liar":
        patch_sizes(out, 100)


def tree(folder, out):
    folder = os.path.abspath(folder)
    base = os.path.dirname(folder)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for top, dirs, files in os.walk(folder):
            dirs.sort()
            rel = os.path.relpath(top, base)
            add_dir(z, rel + "/", stat.S_IMODE(os.lstat(top).st_mode))
            for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(top, d))]):
                path = os.path.join(top, name)
                st = os.lstat(path)
                arc = rel + "/" + name
                if stat.S_ISLNK(st.st_mode):
                    add_link(z, arc, os.readlink(path))
                else:
                    with open(path, "rb") as f:
                        add_file(z, arc, f.read(), stat.S_IMODE(st.st_mode))
            dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(top, d))]


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        tree(sys.argv[2], sys.argv[3])
    else:
        write(sys.argv[1], sys.argv[2])
