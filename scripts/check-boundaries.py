#!/usr/bin/env python3
"""Fails when a module includes a header of a module it does not link directly.

Every module is declared with halvorn_module(<target> DEPS ... PRIVATE_DEPS ... TEST_DEPS ...) and keeps
its public headers under include/<target>/. A library source may include the headers of its own module
and of the modules it declares in DEPS or PRIVATE_DEPS; a public header only those of DEPS, since its
includers get nothing else; a test also those of TEST_DEPS and of the shared test support. Reaching a
header through another module's links compiles today and breaks as soon as that module drops the link.

Usage: check-boundaries.py <source folder>. Prints one line per violation.
"""
import pathlib
import re
import sys

MODULE_CALL = re.compile(r"halvorn_module\(\s*([A-Za-z0-9_]+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/', re.M)
KEYWORDS = ("DEPS", "PRIVATE_DEPS", "TEST_DEPS")
SOURCES = (".cpp", ".c", ".h")
# What every test executable links besides its own declarations, with what it exposes.
TEST_SUPPORT = {"TestSupport": "HalvornTestSupport"}
TEST_SUPPORT_PUBLIC = {"HalvornTestSupport", "PlatformFoundation"}


def declared(arguments):
    lists = {keyword: set() for keyword in KEYWORDS}
    current = None
    for word in arguments.split():
        if word in KEYWORDS:
            current = word
        elif current and not word.startswith("#"):
            lists[current].add(word)
    return lists


def modules(root):
    found = {}
    for cmake in sorted(root.rglob("CMakeLists.txt")):
        if any(part.startswith("build") for part in cmake.relative_to(root).parts):
            continue
        for match in MODULE_CALL.finditer(cmake.read_text()):
            found[match.group(1)] = (cmake.parent, declared(match.group(2)))
    return found


def header_owners(root, found):
    """Include prefix -> target: a module's include/<target>/, plus the other libraries' include folders."""
    owners = {target: target for target in found}
    owners.update(TEST_SUPPORT)
    for pattern in ("Platform/*/testing/include/*", "*/testing/include/*"):
        for folder in root.glob(pattern):
            owners[folder.name] = folder.name
    return owners


def check(root):
    found = modules(root)
    owners = header_owners(root, found)
    problems = []
    for target, (folder, lists) in sorted(found.items()):
        public = lists["DEPS"] | {target}
        library = public | lists["PRIVATE_DEPS"]
        tests = library | lists["TEST_DEPS"] | TEST_SUPPORT_PUBLIC
        for part, allowed in (("include", public), ("src", library), ("tests", tests)):
            base = folder / part
            if not base.is_dir():
                continue
            for source in sorted(base.rglob("*")):
                if source.suffix not in SOURCES or not source.is_file():
                    continue
                text = source.read_text(errors="replace")
                for prefix in sorted(set(INCLUDE.findall(text))):
                    owner = owners.get(prefix)
                    if owner and owner not in allowed:
                        kind = "public header" if part == "include" else part
                        problems.append(f"{source.relative_to(root)}: {kind} of {target} includes {prefix}/ "
                                        f"but {target} does not declare {owner}"
                                        + (" in DEPS" if part == "include" and owner in library else ""))
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) cross an undeclared module boundary", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
