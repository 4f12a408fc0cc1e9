"""Puts the library's script modules on the import path: the statistics and
the facts of the machine a run was made on (brimwend/benchmarks). The library
owns them because it must build and measure itself without the project; the
project's scripts take them from there. Import this before those modules."""
import os
import sys

LIBRARY_SCRIPTS = os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "brimwend", "benchmarks"))
if LIBRARY_SCRIPTS not in sys.path:
    sys.path.append(LIBRARY_SCRIPTS)
