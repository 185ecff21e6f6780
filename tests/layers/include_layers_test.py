"""The include check on small trees: what it must report and what it must let through."""

import os
import tempfile
import unittest

import include_layers

# Three layers: low <- mid <- high; high links mid only, mid links low.
TABLE = """
target lumova_low module
source src/low/a.cpp
source src/low/d.cpp
target lumova_mid module
source src/mid/b.cpp
link lumova_low
target lumova_high module
source src/high/c.cpp
source src/high/extra.hpp
link lumova_mid
target lumova_split module
source src/mid/s.cpp
target high_test test
source tests/high/c_test.cpp
link lumova_high
target lumova_helper other
source tests/fakes/helper.cpp
link lumova_mid
"""

BASE = {
    'src/low/a.hpp': '',
    'src/low/a.cpp': '#include "low/a.hpp"\n',
    'src/low/d.hpp': '',
    'src/low/d.cpp': '#include "low/d.hpp"\n',
    'src/mid/b.hpp': '#include "low/a.hpp"\n',
    'src/mid/b.cpp': '#include "mid/b.hpp"\n',
    'src/mid/s.cpp': '',
    'src/high/c.hpp': '#include "mid/b.hpp"\n',
    'src/high/c.cpp': '#include "high/c.hpp"\n#include "extra.hpp"\n',
    'src/high/extra.hpp': '',
    'tests/high/c_test.cpp': '#include "high/c.hpp"\n#include "low/a.hpp"\n',
    'tests/fakes/helper.cpp': '#include "mid/b.hpp"\n',
}


def run(changes, known_loops=frozenset()):
    files = dict(BASE)
    files.update(changes)
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            if text is None:
                continue
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        return include_layers.check(root, include_layers.read_table(TABLE), set(known_loops))


class IncludeLayersTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ('the tree as it is', {}, []),
            ('a header of a target linked only through another',
             {'src/high/c.cpp': '#include "high/c.hpp"\n\n#include "low/a.hpp"\n'},
             ['src/high/c.cpp:3: #include "low/a.hpp": lumova_high does not link lumova_low']),
            ('a lower layer reaching up',
             {'src/low/a.hpp': '#include "high/c.hpp"\n'},
             ['src/low/a.hpp:1: #include "high/c.hpp": lumova_low does not link lumova_high',
              'include loop: src/high/c -> src/mid/b (src/high/c.hpp:1); '
              'src/mid/b -> src/low/a (src/mid/b.hpp:1); '
              'src/low/a -> src/high/c (src/low/a.hpp:1)']),
            ('a sibling target of the same folder',
             {'src/mid/s.cpp': '#include "mid/b.hpp"\n'},
             ['src/mid/s.cpp:1: #include "mid/b.hpp": lumova_split does not link lumova_mid']),
            ('a header and its source as one unit: two sources using each other\'s header',
             {'src/low/d.cpp': '#include "low/d.hpp"\n#include "low/a.hpp"\n',
              'src/low/a.cpp': '#include "low/a.hpp"\n#include "low/d.hpp"\n'},
             ['include loop: src/low/a -> src/low/d (src/low/a.cpp:2); '
              'src/low/d -> src/low/a (src/low/d.cpp:2)']),
            ('two headers of one target including each other',
             {'src/high/c.hpp': '#include "mid/b.hpp"\n#include "high/extra.hpp"\n',
              'src/high/extra.hpp': '#include "high/c.hpp"\n'},
             ['include loop: src/high/c -> src/high/extra (src/high/c.cpp:2); '
              'src/high/extra -> src/high/c (src/high/extra.hpp:1)']),
            ('a header no target claims in a folder of two',
             {'src/mid/loose.hpp': ''},
             ['src/mid/loose.hpp: belongs to no target: list it among the sources of the target '
              'it is part of']),
            ('a test reaching past what its program links',
             {'tests/high/c_test.cpp': '#include "high/c.hpp"\n#include "mid/s.hpp"\n',
              'src/mid/s.hpp': ''},
             ['tests/high/c_test.cpp:2: #include "mid/s.hpp": high_test does not link '
              'lumova_split']),
            ('a test helper library too',
             {'tests/fakes/helper.cpp': '#include "high/c.hpp"\n'},
             ['tests/fakes/helper.cpp:1: #include "high/c.hpp": lumova_helper does not link '
              'lumova_high']),
            ('the private half of a unit is part of it',
             {'src/low/a_impl.hpp': '#include "low/a.hpp"\n',
              'src/low/a.cpp': '#include "low/a.hpp"\n#include "low/a_impl.hpp"\n'},
             []),
            ('system and generated headers are no layer',
             {'src/low/a.cpp': '#include "low/a.hpp"\n#include <vector>\n#include "made.inc"\n'},
             []),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                self.assertEqual(run(changes), expected)

    def test_known_loops(self):
        loop = {'src/low/d.cpp': '#include "low/d.hpp"\n#include "low/a.hpp"\n',
                'src/low/a.cpp': '#include "low/a.hpp"\n#include "low/d.hpp"\n'}
        known = {frozenset({'src/low/a', 'src/low/d'})}
        self.assertEqual(run(loop, known), [])
        self.assertEqual(run({}, known), ['include loop no longer there, drop it from '
                                          'KNOWN_LOOPS: src/low/a, src/low/d'])

    def test_the_table_cmake_writes(self):
        targets = include_layers.read_table(TABLE)
        self.assertEqual(targets['lumova_high'].sources, ['src/high/c.cpp', 'src/high/extra.hpp'])
        self.assertEqual(include_layers.closure(targets, 'high_test'),
                         {'lumova_high', 'lumova_mid', 'lumova_low'})
        with self.assertRaises(ValueError):
            include_layers.read_table('sources src/x.cpp\n')


if __name__ == '__main__':
    unittest.main()
