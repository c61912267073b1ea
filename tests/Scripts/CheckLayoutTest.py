#!/usr/bin/env python3
"""The rooms' include check (cmake/CheckLayout.py) against a small planted tree.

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
    'Source/Script/Host.cpp': '#include "Platform/Thread.h"\n',
    'Source/LoadingScreen/Screen.cpp': '#include "Script/Host.h"\n',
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
    ('Source/Launcher/Window/Proc.cpp', 'Launcher/Browser/Page.h', 'Launcher/Window may not include the higher'),
    ('Source/Launcher/Window/Frame.h', 'Launcher/App/Record.h', 'Launcher/Window may not include the higher'),
    ('Source/Launcher/Net/Jobs.cpp', 'Launcher/App/Record.h', 'Launcher/Net may not include the higher'),
    ('Source/Launcher/App/Calls.cpp', 'Launcher/ScriptObject/Object.h', 'Launcher/App may not include the higher'),
    ('Source/Launcher/App/Ask.cpp', 'Script/Host.h', 'only Launcher/ScriptObject and Launcher/Program'),
    ('Source/Launcher/Loader/Host.cpp', 'Launcher/Program/Main.h', 'Launcher/Loader may not include the higher'),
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


if __name__ == '__main__':
    CHECK = sys.argv.pop(1)
    unittest.main()
