#!/usr/bin/env python3
"""The build's check of the rooms' include direction.

  CheckLayout.py <tree root> <allow-list> [<stamp file>]

Reads every '#include "Room/..."' in <tree root>/Source and fails (exit 1,
one line for each broken edge) when a file includes a room that its own room
may not include, unless the allow-list names that edge. An allow-list line
that names no existing edge fails as well, so the list shrinks as edges are
cut. On success it touches the stamp file.

Allow-list lines: "<file under Source>: <included path> -- <reason>"; blank
lines and lines starting with "#" are skipped.
"""
import os
import re
import sys

# What each top room may include besides itself.
TOP_ROOMS = {
    'Common': [],
    'Platform': ['Common'],
    'Storage': ['Common', 'Platform'],
    'Script': ['Common', 'Platform'],
    'LoadingScreen': ['Common', 'Platform', 'Script'],
    'Launcher': ['Common', 'Platform', 'Storage', 'Script'],
}
# The launcher's sub-rooms, low to high: each may include those below it.
LAUNCHER_ROOMS = ['Window', 'Net', 'Browser', 'Loader', 'Install', 'App', 'ScriptObject', 'Program']
# Only these launcher sub-rooms include the script host.
SCRIPT_USERS = ['ScriptObject', 'Program']

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.c', '.inl')


def room_of(path):
    """(top room, launcher sub-room or None) of a path under Source."""
    parts = path.split('/')
    top = parts[0]
    sub = parts[1] if top == 'Launcher' and len(parts) > 2 else None
    return top, sub


def refusal(source, included):
    """Why <source> may not include <included> (paths under Source), or None."""
    top, sub = room_of(source)
    to_top, to_sub = room_of(included)
    if to_top not in TOP_ROOMS or top not in TOP_ROOMS:
        return None
    if top != to_top:
        if to_top not in TOP_ROOMS[top]:
            return f'{top} may not include {to_top}'
        if top == 'Launcher' and to_top == 'Script' and sub not in SCRIPT_USERS:
            return f'only Launcher/{" and Launcher/".join(SCRIPT_USERS)} include Script'
        return None
    if top != 'Launcher' or sub == to_sub or sub not in LAUNCHER_ROOMS:
        return None   # a file outside the sub-rooms is refused as such
    if to_sub not in LAUNCHER_ROOMS:
        return f'Launcher/{to_sub or "(root)"} is no sub-room'
    if LAUNCHER_ROOMS.index(to_sub) > LAUNCHER_ROOMS.index(sub):
        return f'Launcher/{sub} may not include the higher Launcher/{to_sub}'
    return None


def read_allow_list(path):
    allowed = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            edge = line.split(' -- ', 1)[0]
            source, _, included = edge.partition(':')
            allowed[(source.strip(), included.strip())] = number
    return allowed


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    root, allow_path = argv[1], argv[2]
    source_root = os.path.join(root, 'Source')
    allowed = read_allow_list(allow_path)
    used = set()
    failures = []
    for folder, dirs, files in os.walk(source_root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_EXT):
                continue
            full = os.path.join(folder, name)
            source = os.path.relpath(full, source_root).replace(os.sep, '/')
            top, sub = room_of(source)
            if top == 'Launcher' and sub not in LAUNCHER_ROOMS:
                failures.append(f'Source/{source}: lies in no Launcher sub-room ({", ".join(LAUNCHER_ROOMS)})')
            with open(full, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for included in INCLUDE_RE.findall(text):
                reason = refusal(source, included)
                if reason is None:
                    continue
                if (source, included) in allowed:
                    used.add((source, included))
                    continue
                failures.append(f'Source/{source}: includes "{included}": {reason}')
    for edge, number in sorted(allowed.items(), key=lambda item: item[1]):
        if edge not in used:
            failures.append(f'{allow_path}:{number}: "{edge[0]}: {edge[1]}" is no such edge any more: '
                            'delete the line')
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    if len(argv) > 3:
        with open(argv[3], 'w', encoding='utf-8') as f:
            f.write('')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
