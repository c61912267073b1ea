#!/usr/bin/env python3
"""The build's check of the rooms' layout.

  CheckLayout.py <tree root> <allow-list> [<stamp file>]

The rooms and their order are in LayoutRooms.txt beside this script. Over
every file in <tree root>/Source the check fails (exit 1, one line for each
finding) on:
- an '#include "Room/..."' of a room that the file's own room may not include;
- a definition 'Class::Member' in a .cpp file of one room whose class is
  declared in a header of another room only;
- a 'namespace X {' block in one top room that adds to a namespace which a
  header of a lower top room declares;
- a path in a comment ('Room/File.h', 'tests/...') that names no file;
unless the allow-list names that finding. An allow-list line that names no
finding fails as well, so the list shrinks as edges are cut. On success it
touches the stamp file.

Allow-list lines: "<file under Source>: <what> -- <reason>", where <what> is
the included path, the qualified member ("Class::Member") or "namespace X";
blank lines and lines starting with "#" are skipped.
"""
import os
import re
import sys

ROOMS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'LayoutRooms.txt')
# The project's own namespace, which every room adds to.
PROJECT_NAMESPACE = 'Tavro'
TOP = '.'

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.c', '.inl')
HEADER_EXT = ('.h', '.hpp', '.inl')
COMMENT_RE = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
STRING_RE = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'')
COMMENT_PATH_RE = re.compile(
    r'(?<![\w./-])((?:[A-Za-z_][\w.-]*/)+[\w.-]+\.(?:h|hpp|inl|cpp|c|py|lua|txt|cmake|def|rc))\b')
CLASS_RE = re.compile(r'^\s*(?:class|struct)\s+(?:\w+\s+)*?(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{', re.M)
NAMESPACE_RE = re.compile(r'\bnamespace\s+(\w+)\s*\{')
# The qualified name of a definition comes before any '=' or '(' of its line.
MEMBER_RE = re.compile(r'^[^=(]*?\b(\w+)::(~?\w+)\s*\(')
STATIC_MEMBER_RE = re.compile(r'^[^=(]*?\b(\w+)::(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=|\{|;)')
# A function declared (in a header) or defined (in a .cpp file) at namespace
# scope: at the start of its line.
FUNCTION_HEAD = r'^(?!static\b|typedef\b|using\b|return\b|extern\b)[A-Za-z_][\w:<>*&, ]*?(?<!::)\b(\w+)\s*'
FUNCTION_PARAMS = r'\((?:[^;{}()]|\([^()]*\))*\)\s*'
FUNCTION_DECLARATION_RE = re.compile(FUNCTION_HEAD + FUNCTION_PARAMS + ';', re.M)
FUNCTION_DEFINITION_RE = re.compile(FUNCTION_HEAD + FUNCTION_PARAMS + r'\{', re.M)
ANONYMOUS_NAMESPACE_RE = re.compile(r'\bnamespace\s*\{')
FORWARD_RE = re.compile(r'\s*(?:(?:class|struct|union|enum)\s+\w+\s*;\s*)*')


class Rooms:
    """The rooms file: what each top room may include and its sub-rooms."""

    def __init__(self, path):
        self.may_include = {}
        self.order = {}
        self.shared = {}
        self.script = {}
        with open(path, encoding='utf-8') as f:
            for line in f:
                line = line.split('#', 1)[0].strip()
                if not line:
                    continue
                head, _, words = line.partition(':')
                kind, room = head.split()
                table = {'room': self.may_include, 'order': self.order, 'shared': self.shared,
                         'script': self.script}[kind]
                table[room] = words.split()
        self.tops = list(self.may_include)

    def place(self, path):
        """(top room, sub-room or None) of a path under Source; the sub-room
        is TOP for a file at the top of a room that has an order."""
        parts = path.split('/')
        top = parts[0]
        if top not in self.order:
            return top, None
        return top, parts[1] if len(parts) > 2 else TOP

    def name(self, top, sub):
        if sub is None:
            return top
        return top if sub == TOP else f'{top}/{sub}'

    def misplaced(self, path):
        """Why a file lies in no room of its top room's order, or None."""
        top, sub = self.place(path)
        if sub is None or sub in self.order[top]:
            return None
        return f'lies in no {top} sub-room ({", ".join(r for r in self.order[top] if r != TOP)})'

    def refusal(self, source, included):
        """Why <source> may not include <included> (paths under Source), or None."""
        top, sub = self.place(source)
        to_top, to_sub = self.place(included)
        if to_top not in self.may_include or top not in self.may_include:
            return None
        if top != to_top:
            if to_top not in self.may_include[top]:
                return f'{top} may not include {to_top}'
            users = self.script.get(top)
            if to_top == 'Script' and users is not None and sub not in users:
                return f'only {top}/{f" and {top}/".join(users)} include Script'
            return None
        if sub is None or sub == to_sub or sub not in self.order[top]:
            return None   # a file outside the sub-rooms is refused as such
        order = self.order[top]
        if to_sub not in order:
            return f'{top}/{to_sub if to_sub != TOP else "(root)"} is no sub-room'
        if to_sub == TOP and included.split('/')[-1] in self.shared.get(top, []):
            return None
        if order.index(to_sub) > order.index(sub):
            return f'{self.name(top, sub)} may not include the higher {self.name(to_top, to_sub)}'
        return None


def strip_comments(text):
    """The text without comments and string literals (lines kept)."""
    def blank(match):
        return '\n' * match.group(0).count('\n') + ' '
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', blank, text, flags=re.S)


def comment_paths(text):
    """The paths named in the text's comments."""
    for comment in COMMENT_RE.findall(STRING_RE.sub('""', text)):
        yield from COMMENT_PATH_RE.findall(comment)


def definitions(code):
    """'Class::Member' defined at the start of a line of code (not a call or
    declaration inside a body, which is indented)."""
    for line in code.split('\n'):
        if not line or line[0].isspace() or line.startswith(('#', 'using ', 'return ', 'typedef ')):
            continue
        found = MEMBER_RE.match(line) or STATIC_MEMBER_RE.match(line)
        if found:
            yield found.group(1), found.group(2)


def block_end(code, start):
    """The end of the brace block whose body starts at start."""
    depth, end = 1, start
    while depth and end < len(code):
        depth += {'{': 1, '}': -1}.get(code[end], 0)
        end += 1
    return end


def without_anonymous_namespaces(code):
    """The code without its file-local blocks (lines kept)."""
    for match in reversed(list(ANONYMOUS_NAMESPACE_RE.finditer(code))):
        end = block_end(code, match.end())
        code = code[:match.start()] + '\n' * code[match.start():end].count('\n') + code[end:]
    return code


def namespace_blocks(code):
    """(name, body) of each 'namespace X { ... }' block of the code."""
    for match in NAMESPACE_RE.finditer(code):
        end = block_end(code, match.end())
        yield match.group(1), code[match.end():end - 1]


def read_allow_list(path):
    allowed = {}
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            edge = line.split(' -- ', 1)[0]
            source, _, what = edge.partition(':')
            allowed[(source.strip(), what.strip())] = number
    return allowed


def read_tree(root):
    """{path under Source: text} of every source file."""
    source_root = os.path.join(root, 'Source')
    files = {}
    for folder, dirs, names in os.walk(source_root):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(SOURCE_EXT):
                full = os.path.join(folder, name)
                with open(full, encoding='utf-8', errors='replace') as f:
                    files[os.path.relpath(full, source_root).replace(os.sep, '/')] = f.read()
    return files


def findings(root, rooms, files):
    """(file, what, why) of every finding in the tree."""
    code = {path: strip_comments(text) for path, text in files.items()}
    classes = {}      # class name -> rooms whose files declare it
    namespaces = {}   # namespace -> top rooms whose headers open it
    functions = {}    # free function -> rooms whose headers declare it
    for path, text in code.items():
        room = rooms.name(*rooms.place(path))
        for name in CLASS_RE.findall(text):
            classes.setdefault(name, set()).add(room)
        if path.endswith(HEADER_EXT):
            for name in FUNCTION_DECLARATION_RE.findall(text):
                functions.setdefault(name, set()).add(room)
            # A block of forward declarations only (of a system library's
            # namespace, say) declares nothing.
            for name, body in namespace_blocks(text):
                if FORWARD_RE.fullmatch(body):
                    continue
                namespaces.setdefault(name, set()).add(rooms.place(path)[0])
    order = {top: index for index, top in enumerate(rooms.tops)}
    for path, text in files.items():
        top, sub = rooms.place(path)
        room = rooms.name(top, sub)
        why = rooms.misplaced(path)
        if why:
            yield path, None, why
        for included in INCLUDE_RE.findall(text):
            why = rooms.refusal(path, included)
            if why:
                yield path, included, f'includes "{included}": {why}'
        if path.endswith(('.cpp', '.c')):
            for owner, member in dict.fromkeys(definitions(code[path])):
                declared = classes.get(owner)
                if declared and room not in declared:
                    yield (path, f'{owner}::{member}',
                           f'defines {owner}::{member}, declared in {" and ".join(sorted(declared))}')
            local = without_anonymous_namespaces(code[path])
            for name in dict.fromkeys(FUNCTION_DEFINITION_RE.findall(local)):
                declared = functions.get(name)
                if declared and room not in declared:
                    yield path, name, f'defines {name}, declared in {" and ".join(sorted(declared))}'
        for name in dict.fromkeys(NAMESPACE_RE.findall(code[path])):
            owners = [t for t in namespaces.get(name, ()) if t in order]
            if name == PROJECT_NAMESPACE or not owners or top not in order:
                continue
            lowest = min(owners, key=order.get)
            if lowest != top:
                yield path, f'namespace {name}', f'adds to namespace {name}, declared in {lowest}'
        for named in dict.fromkeys(comment_paths(text)):
            bases = [os.path.join(root, 'Source'), root, os.path.join(root, 'Source', os.path.dirname(path))]
            if not any(os.path.isfile(os.path.join(base, named)) for base in bases):
                yield path, named, f'a comment names "{named}", which is no file'


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    root, allow_path = argv[1], argv[2]
    rooms = Rooms(ROOMS_FILE)
    allowed = read_allow_list(allow_path)
    used = set()
    failures = []
    for path, what, why in findings(root, rooms, read_tree(root)):
        if what is not None and (path, what) in allowed:
            used.add((path, what))
            continue
        failures.append(f'Source/{path}: {why}')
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
