#!/usr/bin/env python3
"""Checks that a shared tavix exports its interface and nothing else.

    check_exports.py LIBRARY HEADER...

LIBRARY is a shared library (ELF .so) or a Windows DLL; the HEADERs are the
public headers whose TAVIX_API declarations it must export. Every exported
symbol must be one of them (a function of namespace tavix, or a member of a
public class), never anything of tavix::detail, of a class's private parts
or of the standard library; every name declared TAVIX_API must be exported.
The symbols come from `nm -D` for ELF and from the export table that
`objdump -p` prints for a DLL; names are demangled with c++filt. NM, OBJDUMP
and CXXFILT name the tools (defaults nm, objdump, c++filt).
"""
import os
import re
import subprocess
import sys

# Symbols the linker itself defines in every ELF shared library.
LINKER_SYMBOLS = {"_edata", "_end", "__bss_start", "_init", "_fini"}


def tool(name, default):
    return os.environ.get(name, default)


def declared(headers):
    """The interface: {qualified name: header}, e.g. tavix::loadPngFile,
    tavix::AsyncLoader::submit, tavix::AsyncLoader::~AsyncLoader."""
    names = {}
    for header in headers:
        text = open(header, encoding="utf-8").read()
        text = re.sub(r"//[^\n]*", "", text)
        text = re.sub(r"^\s*#[^\n]*", "", text, flags=re.M)  # the macro's own definitions
        scope = []  # open classes: (name, brace depth at which it opened)
        depth = 0
        for token in re.finditer(r"\bclass\s+(\w+)\s*(?:final\s*)?\{|\{|\}|TAVIX_API\b[^(;{]*?(~?\w+)\s*\(",
                                 text):
            if token.group(0).startswith("class"):
                depth += 1
                scope.append((token.group(1), depth))
            elif token.group(0) == "{":
                depth += 1
            elif token.group(0) == "}":
                if scope and scope[-1][1] == depth:
                    scope.pop()
                depth -= 1
            else:
                owner = "".join(s + "::" for s, _ in scope)
                names["tavix::" + owner + token.group(2)] = header
    return names


def exported(library):
    with open(library, "rb") as f:
        magic = f.read(2)
    if magic == b"MZ":
        dump = subprocess.run([tool("OBJDUMP", "objdump"), "-p", library], check=True,
                              capture_output=True, text=True).stdout
        table = dump.split("[Ordinal/Name Pointer] Table", 1)
        if len(table) != 2:
            return []
        mangled = []
        for line in table[1].splitlines()[1:]:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not m:
                break
            mangled.append(m.group(1))
    else:
        listing = subprocess.run([tool("NM", "nm"), "-D", "--defined-only", library], check=True,
                                 capture_output=True, text=True).stdout
        mangled = [line.split()[-1] for line in listing.splitlines() if line.strip()]
        mangled = [m for m in mangled if m not in LINKER_SYMBOLS]
    if not mangled:
        return []
    plain = subprocess.run([tool("CXXFILT", "c++filt")], input="\n".join(mangled) + "\n",
                           check=True, capture_output=True, text=True).stdout.splitlines()
    return list(zip(mangled, plain))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    library, headers = sys.argv[1], sys.argv[2:]
    interface = declared(headers)
    if not interface:
        sys.exit(f"no TAVIX_API declaration in {' '.join(headers)}")
    symbols = exported(library)
    problems = []
    seen = set()
    for mangled, name in symbols:
        m = re.match(r"((?:\w+::)*~?\w+)\(", name)
        qualified = m.group(1) if m else name
        if "detail" in name.split("(")[0] or qualified.startswith("std::") or "std::" in name.split("(")[0]:
            problems.append(f"internal symbol exported: {name} ({mangled})")
        elif qualified not in interface:
            problems.append(f"exported but not declared TAVIX_API: {name} ({mangled})")
        else:
            seen.add(qualified)
    for name, header in sorted(interface.items()):
        if name not in seen:
            problems.append(f"declared TAVIX_API in {os.path.basename(header)} but not exported: {name}")
    for p in problems:
        print(p)
    print(f"{os.path.basename(library)}: {len(symbols)} symbols exported, "
          f"{len(seen)} of {len(interface)} declared names")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
