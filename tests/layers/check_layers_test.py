#!/usr/bin/env python3
"""Cases of tools/check_layers.py: upward, sideways and relative includes fail naming both files; downward pass.

usage: check_layers_test.py CHECKER SOURCE_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv[1] if len(sys.argv) > 1 else ''
SOURCE_ROOT = sys.argv[2] if len(sys.argv) > 2 else ''

TABLE = """\
low:
side:
mid: low
high: mid side
"""


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as f:
        f.write(text)


def run(root, table=None):
    args = [sys.executable, CHECKER, '--root', root]
    if table:
        args += ['--table', table]
    return subprocess.run(args, capture_output=True, text=True)


class MiniTree(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.table = os.path.join(self.root, 'layers.txt')
        write(self.root, 'layers.txt', TABLE)
        write(self.root, 'low/include/low/a.hpp', '#pragma once\n')
        write(self.root, 'side/include/side/s.hpp', '#pragma once\n')
        write(self.root, 'mid/include/mid/m.hpp', '#include "low/a.hpp"\n')
        write(self.root, 'high/src/h.cpp', '#include <mid/m.hpp>\n#include "low/a.hpp"\n#include "side/s.hpp"\n')

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_downward_includes_pass(self):
        r = run(self.root, self.table)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_wrong_includes_fail_naming_both_files(self):
        cases = [
            ('upward', 'low/src/a.cpp', '#include "mid/m.hpp"\n', 'low/src/a.cpp includes mid/include/mid/m.hpp'),
            ('sideways', 'mid/src/m.cpp', '#include <side/s.hpp>\n', 'mid/src/m.cpp includes side/include/side/s.hpp'),
            ('relative', 'low/src/b.cpp', '#include "../../high/src/h.cpp"\n', 'low/src/b.cpp includes high/src/h.cpp'),
        ]
        for name, path, text, expected in cases:
            with self.subTest(name):
                write(self.root, path, text)
                try:
                    r = run(self.root, self.table)
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn(expected, r.stdout)
                finally:
                    os.remove(os.path.join(self.root, path))

    def test_table_naming_a_later_folder_is_refused(self):
        write(self.root, 'layers.txt', 'low: mid\nmid:\n')
        r = run(self.root, self.table)
        self.assertEqual(r.returncode, 2)
        self.assertIn('mid, which is not listed above it', r.stderr)


class RealTree(unittest.TestCase):
    """An upward include added on purpose to a copy of the real layer table's tree fails the check."""

    def test_upward_include_in_the_real_tree_fails(self):
        root = tempfile.mkdtemp()
        try:
            shutil.copy(os.path.join(SOURCE_ROOT, 'tools/layers.txt'), os.path.join(root, 'layers.txt'))
            for folder in ('app/json', 'app/session'):
                shutil.copytree(os.path.join(SOURCE_ROOT, folder), os.path.join(root, folder))
            r = run(root, os.path.join(root, 'layers.txt'))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            write(root, 'app/json/src/Upward.cpp', '#include "zenk/orvel/session/WorkbenchSession.hpp"\n')
            r = run(root, os.path.join(root, 'layers.txt'))
            self.assertEqual(r.returncode, 1)
            self.assertIn('app/json/src/Upward.cpp includes app/session/include/zenk/orvel/session/WorkbenchSession.hpp',
                          r.stdout)
        finally:
            shutil.rmtree(root)


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
