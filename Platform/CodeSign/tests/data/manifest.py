"""Writes the manifest of a bundle from the documented format, independently of our writer.

    manifest.py <bundle> <identifier> [variant]

variant: canonical (default), unsorted, lowerhex, needlessescape, trailing, shortmode
"""
import hashlib
import os
import stat
import sys

KEEP = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/+@,=:")


def enc(raw, lower=False):
    out = ""
    for b in raw:
        if b in KEEP:
            out += chr(b)
        else:
            out += ("%%%02x" if lower else "%%%02X") % b
    return out


def main():
    bundle, identifier = sys.argv[1], sys.argv[2]
    variant = sys.argv[3] if len(sys.argv) > 3 else "canonical"
    base = os.fsencode(bundle)
    entries = []
    for top, dirs, files in os.walk(base):
        rel_top = os.path.relpath(top, base)
        for name in dirs + files:
            path = os.path.join(top, name)
            rel = os.path.normpath(os.path.join(rel_top, name))
            if rel == b"Contents/_CodeSignature" or rel.startswith(b"Contents/_CodeSignature/"):
                continue
            st = os.lstat(path)
            mode = stat.S_IMODE(st.st_mode)
            if stat.S_ISLNK(st.st_mode):
                entries.append((rel, "l %s %s" % (enc(rel), enc(os.readlink(path)))))
            elif stat.S_ISDIR(st.st_mode):
                entries.append((rel, "d %s %04o" % (enc(rel), mode)))
            else:
                digest = hashlib.sha256(open(path, "rb").read()).hexdigest()
                entries.append((rel, "f %s %04o %s" % (enc(rel), mode, digest)))
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(top, d))]
    entries.sort()
    lines = ["halvorn-manifest 1", "identifier " + enc(identifier.encode())] + [line for _, line in entries]
    if variant == "unsorted":
        lines[2], lines[3] = lines[3], lines[2]
    elif variant == "lowerhex":
        lines = [l.replace("%2A", "%2a") for l in lines]
    elif variant == "needlessescape":
        lines[1] = lines[1].replace("c", "%63", 1)
    elif variant == "shortmode":
        lines[2] = lines[2].replace(" 0755", " 755", 1)
    text = "\n".join(lines) + "\n"
    if variant == "trailing":
        text += "x"
    sys.stdout.buffer.write(text.encode())


main()
