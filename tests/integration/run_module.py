"""Runs one test module as `python3 -m unittest -v <module>` does, but a
module that skipped any case does not end as passed: the exit code is then
SKIPPED, which ctest reports as a skip. Failures and errors still exit 1, as
does a module that ran no case at all."""

import sys
import unittest

SKIPPED = 77


def main(argv):
    if len(argv) != 2:
        print("usage: run_module.py <test module>", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0:
        print("%s: no test case ran" % argv[1])
        return 1
    if result.skipped:
        print("%s: %d of %d cases skipped:" % (argv[1], len(result.skipped), result.testsRun))
        for case, reason in result.skipped:
            print("  %s: %s" % (case.id(), reason))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
