#!/usr/bin/env python3
"""Fails when an engine file includes a header of a layer above its own.

The engine's folders are stacked; a file may include headers of its own folder's layer
or of the layers below it, never above. Families of operations share one layer and may
use each other. Prints every upward include as path:line and exits 1 when there is one.
"""
import pathlib
import re
import sys

# Bottom to top; folders on one line share a layer.
LAYERS = [
    ["core"],
    ["image"],
    ["io"],
    ["view"],
    ["workbench"],
    ["ops"],
    ["process", "colour", "nn", "stack"],  # the families of operations
    ["registry"],
    ["app"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
# Kernels see no Workbench: a family's header that does not declare commands (its name
# ends in _commands.h, _operations.h or _ops.h) includes nothing of the workbench layer or above.
FAMILIES = {"process", "colour", "nn", "stack"}
COMMAND_HEADER = re.compile(r"_(commands|operations|ops)\.h$")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent / "src" / "engine")
    problems = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inc") or not path.is_file():
            continue
        folder = path.relative_to(root).parts[0]
        if folder not in RANK:
            problems.append(f"{path}: folder '{folder}' has no layer")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target not in RANK:
                problems.append(f"{path}:{number}: includes '{target}/', which has no layer")
            elif RANK[target] > RANK[folder]:
                problems.append(f"{path}:{number}: {folder}/ includes {target}/ (a layer above)")
            elif (folder in FAMILIES and path.suffix == ".h" and
                  not COMMAND_HEADER.search(path.name) and RANK[target] >= RANK["workbench"]
                  and target not in FAMILIES):
                problems.append(f"{path}:{number}: kernel header includes {target}/")
    for p in problems:
        print(p)
    print(f"layers: {len(problems)} upward include(s)" if problems else "layers: no upward include")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
