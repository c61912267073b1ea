#!/usr/bin/env python3
"""The rooms' layout check (cmake/CheckLayout.py) against a small planted tree.

  CheckLayoutTest.py <path of CheckLayout.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None

# A tree that keeps the direction.
SOUND = {
    'Source/Common/Base.h': '',
    'Source/Platform/Thread.cpp': '#include "Common/Base.h"\n',
    'Source/Storage/Store.cpp': '#include "Platform/Thread.h"\n#include "Common/Base.h"\n',
    'Source/Storage/Stream/Disk.cpp': '#include "Storage/OwnerLock.h"\n#include "Storage/Stream/Disk.h"\n',
    'Source/Storage/Archive/Zip.cpp': '#include "Storage/Stream/Disk.h"\n#include "Storage/ResourceKey.h"\n',
    'Source/Storage/Download/Task.cpp': '#include "Storage/Archive/Zip.h"\n#include "Storage/Stream/Disk.h"\n',
    'Source/Script/Host.cpp': '#include "Platform/Thread.h"\n',
    'Source/LoadingScreen/Screen.cpp': '#include "Script/Host.h"\n#include "LoadingScreen/Stages/Loader.h"\n',
    'Source/LoadingScreen/Package/Header.cpp': '#include "Script/Host.h"\n',
    'Source/LoadingScreen/Screens/Paint.cpp': '#include "LoadingScreen/Screens/Host.h"\n',
    'Source/LoadingScreen/Stages/Loader.cpp': ('#include "LoadingScreen/Package/Header.h"\n'
                                               '#include "LoadingScreen/Screens/Host.h"\n'),
    'Source/Launcher/Window/Frame.cpp': '#include "Launcher/Window/Frame.h"\n#include "Storage/Store.h"\n',
    'Source/Launcher/Browser/Page.cpp': '#include "Launcher/Net/Pause.h"\n#include "Launcher/Window/Frame.h"\n',
    'Source/Launcher/App/Record.cpp': '#include "Launcher/Install/Jobs.h"\n',
    'Source/Launcher/ScriptObject/Object.cpp': '#include "Script/Host.h"\n#include "Launcher/App/Record.h"\n',
    'Source/Launcher/Program/Main.cpp': '#include "Script/Host.h"\n#include "Launcher/ScriptObject/Object.h"\n',
}

# One planted include each: (file, the include, what the refusal names).
PLANTED = [
    ('Source/Common/Pool.cpp', 'Platform/MainThread.h', 'Common may not include Platform'),
    ('Source/Platform/Disk.cpp', 'Storage/Store.h', 'Platform may not include Storage'),
    ('Source/Storage/Cache.cpp', 'Launcher/App/Record.h', 'Storage may not include Launcher'),
    ('Source/Storage/Cache.h', 'Script/Host.h', 'Storage may not include Script'),
    ('Source/Script/Calls.cpp', 'Storage/Store.h', 'Script may not include Storage'),
    ('Source/LoadingScreen/Paint.cpp', 'Launcher/Window/Frame.h', 'LoadingScreen may not include Launcher'),
    ('Source/LoadingScreen/Package/Job.cpp', 'LoadingScreen/Screens/Host.h',
     'LoadingScreen/Package may not include the higher LoadingScreen/Screens'),
    ('Source/LoadingScreen/Screens/Flash.cpp', 'LoadingScreen/Stages/Loader.h',
     'LoadingScreen/Screens may not include the higher LoadingScreen/Stages'),
    ('Source/LoadingScreen/Stages/Retry.h', 'LoadingScreen/ScreenHost.h',
     'LoadingScreen/Stages may not include the higher LoadingScreen'),
    ('Source/Launcher/Window/Proc.cpp', 'Launcher/Browser/Page.h', 'Launcher/Window may not include the higher'),
    ('Source/Launcher/Window/Frame.h', 'Launcher/App/Record.h', 'Launcher/Window may not include the higher'),
    ('Source/Launcher/Net/Jobs.cpp', 'Launcher/App/Record.h', 'Launcher/Net may not include the higher'),
    ('Source/Launcher/App/Calls.cpp', 'Launcher/ScriptObject/Object.h', 'Launcher/App may not include the higher'),
    ('Source/Launcher/App/Ask.cpp', 'Script/Host.h', 'only Launcher/ScriptObject and Launcher/Program'),
    ('Source/Launcher/Loader/Host.cpp', 'Launcher/Program/Main.h', 'Launcher/Loader may not include the higher'),
    ('Source/Storage/Stream/Pack.cpp', 'Storage/Archive/Zip.h', 'Storage/Stream may not include the higher Storage/Archive'),
    ('Source/Storage/Archive/Mem.h', 'Storage/Download/Task.h', 'Storage/Archive may not include the higher'),
    ('Source/Storage/Download/Task.h', 'Storage/ResourceManager.h', 'Storage/Download may not include the higher Storage'),
    ('Source/Storage/Stream/Mem.cpp', 'Storage/Cache/Block.h', 'Storage/Cache is no sub-room'),
]

# A header and its definitions, one room apart: (files, the finding, its
# allow-list entry). Each tree is sound with the second file in the first's
# room.
PAGE_H = 'class Page\n{\npublic:\n    static void OnLoad(Page* page);\n    static const int _LIMIT;\n};\n'
PAGE_CPP = ('#include "Launcher/Browser/Page.h"\n\nvoid Page::OnLoad(Page* page)\n{\n    Page::Other(page);\n}\n'
            'const int Page::_LIMIT = 3;\n')
LOOP_H = 'namespace Tavro\n{\n// The loop.\nvoid RunLoop(HWND window,\n             bool sleep);\n}\n'
LOOP_CPP = ('namespace Tavro\n{\nnamespace\n{\nvoid Helper() {}\n}\n'
            'void RunLoop(HWND window, bool sleep)\n{\n    Helper();\n}\n}\n')
TRANSFER_H = 'namespace Tavro\n{\nnamespace WebTransfer\n{\nbool Get(int handle);\n}\n}\n'
ADDED_H = 'namespace Tavro\n{\nnamespace WebTransfer\n{\nbool Probe(int handle);\n}\n}\n'
MISPLACED = [
    ({'Source/Launcher/Browser/Page.h': PAGE_H, 'Source/Launcher/App/PageCalls.cpp': PAGE_CPP},
     'Source/Launcher/App/PageCalls.cpp: defines Page::OnLoad, declared in Launcher/Browser',
     'Launcher/App/PageCalls.cpp: Page::OnLoad'),
    ({'Source/Launcher/Browser/Page.h': PAGE_H, 'Source/Launcher/App/PageCalls.cpp': PAGE_CPP},
     'Source/Launcher/App/PageCalls.cpp: defines Page::_LIMIT, declared in Launcher/Browser',
     'Launcher/App/PageCalls.cpp: Page::_LIMIT'),
    ({'Source/Storage/Archive/Zip.h': 'struct Zip : public Archive {\n    bool Open();\n};\n',
      'Source/Storage/Download/Zip.cpp': 'bool\nZip::Open()\n{\n    return true;\n}\n'},
     'Source/Storage/Download/Zip.cpp: defines Zip::Open, declared in Storage/Archive',
     'Storage/Download/Zip.cpp: Zip::Open'),
    ({'Source/Launcher/Window/Main.h': LOOP_H, 'Source/Launcher/Browser/Loop.cpp': LOOP_CPP},
     'Source/Launcher/Browser/Loop.cpp: defines RunLoop, declared in Launcher/Window',
     'Launcher/Browser/Loop.cpp: RunLoop'),
    ({'Source/Platform/Net/Transfer.h': TRANSFER_H, 'Source/LoadingScreen/Probe.h': ADDED_H},
     'Source/LoadingScreen/Probe.h: adds to namespace WebTransfer, declared in Platform',
     'LoadingScreen/Probe.h: namespace WebTransfer'),
    ({'Source/Platform/Net/Transfer.h': TRANSFER_H, 'Source/LoadingScreen/Probe.cpp': ADDED_H},
     'Source/LoadingScreen/Probe.cpp: adds to namespace WebTransfer, declared in Platform',
     'LoadingScreen/Probe.cpp: namespace WebTransfer'),
]

# Comments naming files: (text, the path that names no file, or None).
COMMENTS = [
    ('// the record (Launcher/Window/Frame.cpp).\n', None),
    ('/* beside Common/Base.h and\n   Launcher/Program/Main.cpp */\n', None),
    ('// the script (Resources/Launcher/launch.lua)\n', None),
    ('// see Launcher/Frame.h for the record\n', 'Launcher/Frame.h'),
    ('/* the pause\n * (Launcher/Net/Gone.cpp) */\n', 'Launcher/Net/Gone.cpp'),
    ('const wchar_t* _PATH = L"a/b.h"; // text, not a path\n', None),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(text)


def edge_line(path, included):
    return f'{path[len("Source/"):]}: {included} -- to be cut\n'


class CheckLayoutTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        write_tree(self.root, SOUND)
        self.allow = os.path.join(self.root, 'allow.txt')
        self.stamp = os.path.join(self.root, 'stamp')

    def tearDown(self):
        self.folder.cleanup()

    def fresh_tree(self):
        self.tearDown()
        self.setUp()

    def plant(self, path, included):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'a', encoding='utf-8') as f:
            f.write(f'#include <windows.h>\n  #  include "{included}"\n')

    def run_check(self, allow_lines=()):
        with open(self.allow, 'w', encoding='utf-8') as f:
            f.write('# planted edges\n\n' + ''.join(allow_lines))
        return subprocess.run([sys.executable, CHECK, self.root, self.allow, self.stamp],
                              capture_output=True, text=True)

    def test_a_tree_that_keeps_the_direction_passes_and_leaves_the_stamp(self):
        done = self.run_check()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.exists(self.stamp))

    def test_each_planted_include_fails_the_check_and_is_named(self):
        for path, included, reason in PLANTED:
            with self.subTest(path=path, included=included):
                self.fresh_tree()
                self.plant(path, included)
                done = self.run_check()
                self.assertEqual(done.returncode, 1)
                self.assertIn(f'{path}: includes "{included}": {reason}', done.stderr)
                self.assertFalse(os.path.exists(self.stamp))

    def test_the_allow_list_lets_exactly_its_edges_pass(self):
        for path, included, _ in PLANTED:
            self.plant(path, included)
        lines = [edge_line(path, included) for path, included, _ in PLANTED]
        done = self.run_check(lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Without one line, that edge alone fails.
        path, included, _ = PLANTED[3]
        done = self.run_check(lines[:3] + lines[4:])
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.count('includes'), 1, done.stderr)
        self.assertIn(f'{path}: includes "{included}"', done.stderr)

    def test_an_allow_list_line_without_its_edge_fails(self):
        done = self.run_check([edge_line('Source/Launcher/Window/Frame.cpp', 'Launcher/App/Record.h')])
        self.assertEqual(done.returncode, 1)
        self.assertIn('allow.txt:3: "Launcher/Window/Frame.cpp: Launcher/App/Record.h" is no such edge any more',
                      done.stderr)

    def test_a_launcher_file_outside_the_sub_rooms_fails(self):
        for path in ('Source/Launcher/Stray.cpp', 'Source/Launcher/Widgets/Button.h'):
            with self.subTest(path=path):
                self.fresh_tree()
                write_tree(self.root, {path: '#include "Common/Base.h"\n#include "Launcher/App/Record.h"\n'})
                done = self.run_check()
                self.assertEqual(done.returncode, 1)
                self.assertIn(f'{path}: lies in no Launcher sub-room', done.stderr)

    def test_storage_files_outside_its_sub_rooms_fail(self):
        write_tree(self.root, {'Source/Storage/Cache/Block.cpp': '#include "Common/Base.h"\n'})
        done = self.run_check()
        self.assertEqual(done.returncode, 1)
        self.assertIn('Source/Storage/Cache/Block.cpp: lies in no Storage sub-room (Stream, Archive, Download)',
                      done.stderr)

    def test_a_definition_away_from_its_declaration_fails_and_the_allow_list_names_it(self):
        for files, finding, entry in MISPLACED:
            with self.subTest(finding=finding):
                self.fresh_tree()
                write_tree(self.root, files)
                done = self.run_check()
                self.assertEqual(done.returncode, 1)
                self.assertIn(finding, done.stderr)
                self.assertFalse(os.path.exists(self.stamp))
                other = [e for f, _, e in MISPLACED if f == files and e != entry]
                done = self.run_check([f'{line} -- to be moved\n' for line in [entry] + other])
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_definitions_in_the_declaring_room_pass(self):
        for files, _, _ in MISPLACED:
            (header, declared), (source, defined) = files.items()
            moved = {header: declared, os.path.join(os.path.dirname(header), os.path.basename(source)): defined}
            with self.subTest(files=sorted(moved)):
                self.fresh_tree()
                write_tree(self.root, moved)
                done = self.run_check()
                self.assertEqual(done.returncode, 0, done.stderr)

    def test_the_project_namespace_and_forward_declared_namespaces_belong_to_no_room(self):
        write_tree(self.root, {
            'Source/Common/Base.h': 'namespace Tavro\n{\nclass Base {};\n}\n',
            'Source/Platform/Image.h': 'namespace Gdiplus\n{\nclass Bitmap;\n}\nnamespace Tavro\n{\n}\n',
            'Source/Launcher/Window/Skin.h': 'namespace Gdiplus\n{\nclass Bitmap;\nclass Graphics;\n}\n'
                                             'namespace Tavro\n{\nvoid Draw(Gdiplus::Bitmap* bitmap);\n}\n',
        })
        done = self.run_check()
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_comment_path_that_names_no_file_fails(self):
        for text, missing in COMMENTS:
            with self.subTest(text=text):
                self.fresh_tree()
                write_tree(self.root, {'Resources/Launcher/launch.lua': '',
                                       'Source/Launcher/Window/Skin.h': text})
                done = self.run_check()
                if missing is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    continue
                self.assertEqual(done.returncode, 1)
                self.assertIn(f'Source/Launcher/Window/Skin.h: a comment names "{missing}", which is no file',
                              done.stderr)


if __name__ == '__main__':
    CHECK = sys.argv.pop(1)
    unittest.main()
