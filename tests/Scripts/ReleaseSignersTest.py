#!/usr/bin/env python3
"""Release configures of the tree and the publisher signer they accept
(cmake/TavroSigners.cmake): a thumbprint is taken only with its certificate's
name. Each case is a fresh configure without the test signers; they run side
by side.

  ReleaseSignersTest.py <source tree>
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = None

THUMBPRINT = 'ab' * 32
OTHER_THUMBPRINT = ':'.join(['CD'] * 32)
NAME = 'Example Games Co., Ltd.'
REFUSAL = ('TAVRO_PUBLISHER_THUMBPRINTS is set without TAVRO_PUBLISHER_NAME: set TAVRO_PUBLISHER_NAME to the '
           "name of the publisher's signing certificate")

# Each case: its name and its settings.
CASES = {
    'thumbprint alone': {'TAVRO_PUBLISHER_THUMBPRINTS': THUMBPRINT},
    'thumbprint and a blank name': {'TAVRO_PUBLISHER_THUMBPRINTS': THUMBPRINT, 'TAVRO_PUBLISHER_NAME': '  '},
    'thumbprints and their name': {'TAVRO_PUBLISHER_THUMBPRINTS': f'{THUMBPRINT};{OTHER_THUMBPRINT}',
                                   'TAVRO_PUBLISHER_NAME': NAME},
    'a publisher entry of the signers': {'TAVRO_SIGNERS': f'publisher|{THUMBPRINT}|{NAME}'},
}


class ReleaseSignersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        running = {}
        for case, settings in CASES.items():
            build = os.path.join(cls.folder.name, case.replace(' ', '-'))
            command = ['cmake', '-S', ROOT, '-B', build, '-G', 'Ninja',
                       f'-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/mingw-w64.cmake', '-DTAVRO_TEST_SIGNER=OFF']
            command += [f'-D{key}={value}' for key, value in settings.items()]
            running[case] = (build, subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                     text=True))
        cls.done = {}
        for case, (build, process) in running.items():
            out, err = process.communicate(timeout=300)
            cls.done[case] = (build, process.returncode, ' '.join((out + err).split()))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def signers(self, build):
        header = os.path.join(build, 'generated', 'BuildSigners.h')
        if not os.path.exists(header):
            return None
        with open(header, encoding='utf-8') as f:
            return [line.strip().split('"')[1].rstrip('\\n') for line in f if line.strip().startswith('L"') and
                    line.strip() != 'L""']

    def test_a_thumbprint_without_its_name_stops_the_configure(self):
        for case in ('thumbprint alone', 'thumbprint and a blank name'):
            with self.subTest(case=case):
                build, code, output = self.done[case]
                self.assertNotEqual(code, 0, output)
                self.assertIn(REFUSAL, output)
                self.assertIsNone(self.signers(build))

    def test_thumbprints_with_their_name_are_the_publishers_signers(self):
        build, code, output = self.done['thumbprints and their name']
        self.assertEqual(code, 0, output)
        self.assertEqual(self.signers(build), [f'publisher|{THUMBPRINT}|{NAME}', f'publisher|{"cd" * 32}|{NAME}'])

    def test_a_publisher_entry_of_the_signers_needs_no_publisher_name(self):
        build, code, output = self.done['a publisher entry of the signers']
        self.assertEqual(code, 0, output)
        self.assertEqual(self.signers(build), [f'publisher|{THUMBPRINT}|{NAME}'])


if __name__ == '__main__':
    ROOT = sys.argv.pop(1)
    unittest.main()
