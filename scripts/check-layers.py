#!/usr/bin/env python3
"""Fails when a source file includes a layer above its own.

The libraries' order is the add_subdirectory order of src/CMakeLists.txt. A
library whose CMakeLists.txt has a line "# layers: a b c" is split the same
way inside: each of its files sits in one of those folders and includes only
its own folder and those listed before it. A forbidden include that lives only
in headers would link fine, so this is the check that catches it.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def ranks(names):
    return {name: rank for rank, name in enumerate(names)}


def main():
    libraries = ranks(re.findall(r"^\s*add_subdirectory\((\w+)\)", (SRC / "CMakeLists.txt").read_text(), re.M))
    inner = {}
    for lib in libraries:
        listed = re.search(r"^# layers:(.*)$", (SRC / lib / "CMakeLists.txt").read_text(), re.M)
        if listed:
            inner[lib] = ranks(listed.group(1).split())

    problems = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".c", ".cpp"):
            continue
        parts = path.relative_to(SRC).parts
        lib = parts[0]
        if lib not in libraries:
            problems.append(f"{path.relative_to(ROOT)}: folder {lib} is not in src/CMakeLists.txt")
            continue
        layer = None
        if lib in inner:
            layer = parts[1] if len(parts) > 2 else None
            if layer not in inner[lib]:
                problems.append(f"{path.relative_to(ROOT)}: not in one of the layers src/{lib}/CMakeLists.txt lists")
                continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1).split("/")
            where = f"{path.relative_to(ROOT)}:{number}: includes {match.group(1)}"
            if target[0] in libraries and libraries[target[0]] > libraries[lib]:
                problems.append(f"{where}, from {target[0]}, which comes after {lib}")
            elif target[0] == lib and layer is not None and len(target) > 2:
                if target[1] not in inner[lib]:
                    problems.append(f"{where}, from a folder that is not one of {lib}'s layers")
                elif inner[lib][target[1]] > inner[lib][layer]:
                    problems.append(f"{where}, from {lib}/{target[1]}, which comes after {lib}/{layer}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
