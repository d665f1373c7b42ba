#!/usr/bin/env python3
"""Lays the "files" of a simulated-host file out in a Wine prefix (scripts/wine-host.sh).

    wine-host-files.py [--check] PREFIX FIXTURE.json

With --check it only tells, by its exit status (0 yes, 1 no), whether the prefix holds the
fixture's files already.

Each entry "X:\\folder\\name": size becomes a sparse file of that size: drive C: is the
prefix's drive_c; another letter is the folder hv-drives/<letter> of the prefix, mapped as
that drive through dosdevices (a letter the prefix already maps elsewhere, such as Z:, is
left alone). Path components match existing folders case-insensitively, as on Windows.

What one fixture made is listed in PREFIX/hv-sim-files.json and removed before another
fixture's files are laid out, so no file of an earlier run leaks into a later one. Nothing
outside the prefix's drive folders is written, no existing file is changed, and a path that
would leave its drive (a "..", a link out of the prefix) is refused. Each entry that cannot
be laid out is named on standard error; the others are still made.
"""

import hashlib
import json
import os
import re
import sys

MANIFEST = "hv-sim-files.json"
DRIVES = "hv-drives"
FORBIDDEN = re.compile(r'[<>:"|?*\x00-\x1f]')


def warn(text):
    print(f"wine-host: {text}", file=sys.stderr)


def inside(path, root):
    real = os.path.realpath(path)
    return real == root or real.startswith(root + os.sep)


def drive_root(prefix, letter, made):
    """The folder of the prefix that serves drive <letter>, or None when it is mapped elsewhere."""
    if letter == "c":
        return os.path.join(prefix, "drive_c")
    folder = os.path.join(prefix, DRIVES, letter)
    link = os.path.join(prefix, "dosdevices", letter + ":")
    target = os.path.join("..", DRIVES, letter)
    if os.path.islink(link):
        if os.readlink(link) != target:
            return None
    elif os.path.lexists(link):
        return None
    else:
        os.makedirs(folder, exist_ok=True)
        os.symlink(target, link)
        made["links"].append(link)
    os.makedirs(folder, exist_ok=True)
    if folder not in made["dirs"]:
        made["dirs"].append(folder)
    return folder


def child(folder, name):
    """The entry of folder named name, matched case-insensitively (the existing spelling wins)."""
    exact = os.path.join(folder, name)
    if os.path.lexists(exact) or not os.path.isdir(folder):
        return exact
    for entry in os.listdir(folder):
        if entry.casefold() == name.casefold():
            return os.path.join(folder, entry)
    return exact


def lay_out(prefix, windows_path, size, made):
    m = re.fullmatch(r"([A-Za-z]):\\(.+)", windows_path)
    if not m:
        return "not a path on a drive letter"
    parts = [p for p in m.group(2).split("\\") if p != ""]
    if not parts or any(p in (".", "..") or FORBIDDEN.search(p) for p in parts):
        return "not a plain path"
    if not isinstance(size, int) or size < 0:
        return "size is not a count of bytes"
    root = drive_root(prefix, m.group(1).lower(), made)
    if root is None:
        return f"drive {m.group(1).upper()}: is mapped elsewhere in the prefix"
    real_prefix = os.path.realpath(prefix)
    folder = root
    for name in parts[:-1]:
        folder = child(folder, name)
        if not os.path.lexists(folder):
            os.mkdir(folder)
            made["dirs"].append(folder)
        if not os.path.isdir(folder) or not inside(folder, real_prefix):
            return "a folder of it is a file or leaves the prefix"
    path = child(folder, parts[-1])
    if os.path.lexists(path):
        return "a file or folder of that name is there already"
    with open(path, "xb") as f:
        f.truncate(size)
    made["files"].append(path)
    return None


def remove(made):
    for path in made.get("files", []):
        if os.path.isfile(path) and not os.path.islink(path):
            os.unlink(path)
    for link in made.get("links", []):
        if os.path.islink(link):
            os.unlink(link)
    for folder in sorted(made.get("dirs", []), key=len, reverse=True):
        try:
            os.rmdir(folder)
        except OSError:
            pass  # not empty: something else lives there now


def main():
    args = sys.argv[1:]
    check = args[:1] == ["--check"]
    if check:
        args = args[1:]
    if len(args) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    prefix, fixture = args
    with open(fixture, encoding="utf-8") as f:
        files = json.load(f).get("files", {})
    if not isinstance(files, dict):
        warn(f"{fixture}: \"files\" is not an object; no file laid out")
        files = {}
    key = hashlib.sha256(json.dumps(files, sort_keys=True).encode()).hexdigest()
    manifest = os.path.join(prefix, MANIFEST)
    try:
        with open(manifest, encoding="utf-8") as f:
            previous = json.load(f)
    except (OSError, ValueError):
        previous = {}
    if previous.get("key") == key and all(os.path.isfile(p) for p in previous.get("files", [])):
        return 0
    if check:
        return 1
    remove(previous)
    made = {"key": key, "files": [], "dirs": [], "links": []}
    try:
        for path, size in files.items():
            reason = lay_out(prefix, path, size, made)
            if reason:
                warn(f"{path}: not laid out in the prefix: {reason}")
    finally:
        with open(manifest + ".new", "w", encoding="utf-8") as f:
            json.dump(made, f, indent=1)
        os.replace(manifest + ".new", manifest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
