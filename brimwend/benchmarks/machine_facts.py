#!/usr/bin/env python3
"""Where a run of figures was made: the processor's model, its logical CPUs,
the load average and the code revision. The results file and the repeated
runs of a project that builds the library record them through this file.

  machine_facts.py cpu-model            # "unknown" where the system does not say
  machine_facts.py load                 # load average over 1, 5 and 15 minutes
  machine_facts.py revision [--leave-out PATH]...
      # the checkout's short revision, "with local changes" when files differ
      # from it (PATHs, relative to this folder, not counted); nothing outside a checkout
"""
import os
import subprocess
import sys
from typing import Iterable, Optional

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_model(cpuinfo: str = "/proc/cpuinfo") -> str:
    try:
        with open(cpuinfo, encoding="utf-8", errors="replace") as file:
            for line in file:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and value.strip():
                    return value.strip()
    except OSError:
        pass
    return "unknown"


def logical_cpus() -> int:
    return len(os.sched_getaffinity(0))


def load_average() -> str:
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def _git(folder: str, *arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run(["git", "-C", folder, *arguments], capture_output=True, text=True)


def code_revision(folder: str = HERE, leave_out: Iterable[str] = ()) -> Optional[str]:
    try:
        head = _git(folder, "rev-parse", "--short", "HEAD")
    except OSError:  # no git on this machine
        return None
    if head.returncode != 0:
        return None
    revision = head.stdout.strip()
    changed = _git(folder, "diff", "--quiet", "HEAD", "--", ":/", *(":!" + path for path in leave_out))
    return revision + (" with local changes" if changed.returncode != 0 else "")


def main(argv) -> int:
    if argv[:1] == ["cpu-model"]:
        print(cpu_model())
    elif argv[:1] == ["load"]:
        print(load_average())
    elif argv[:1] == ["revision"] and len(argv) % 2 == 1 and all(a == "--leave-out" for a in argv[1::2]):
        revision = code_revision(HERE, argv[2::2])
        if revision:
            print(revision)
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
