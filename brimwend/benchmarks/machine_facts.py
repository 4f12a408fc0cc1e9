#!/usr/bin/env python3
"""Where a run of figures was made: the processor's model, the machine's
logical CPUs and those the run was allowed (a run pinned with taskset is
allowed fewer than the machine has), the memory, the system, the load
average and the code revision. The results file and the repeated runs of a
project that builds the library record them through this file.

  machine_facts.py cpu-model            # "unknown" where the system does not say
  machine_facts.py cpus                 # "15 logical CPUs, 5 allowed (10-14)"
  machine_facts.py json                 # every fact but the load and the revision, as JSON
  machine_facts.py load                 # load average over 1, 5 and 15 minutes
  machine_facts.py revision [--leave-out PATH]...
      # the checkout's short revision, "with local changes" when files differ
      # from it (PATHs, relative to this folder, not counted); nothing outside a checkout
"""
import json
import os
import platform
import subprocess
import sys
from typing import Dict, Iterable, List, Optional, Union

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


def machine_cpus() -> Optional[int]:
    """The machine's logical CPUs, whichever of them this process may use."""
    return os.cpu_count()


def allowed_cpus() -> List[int]:
    """The CPUs this process (and what it starts) may run on."""
    return sorted(os.sched_getaffinity(0))


def cpu_ranges(cpus: List[int]) -> str:
    """CPU numbers as taskset writes them: "0-3,8,10-14"."""
    ranges: List[str] = []
    for cpu in cpus:
        if ranges and cpu == int(ranges[-1].split("-")[-1]) + 1:
            ranges[-1] = f"{ranges[-1].split('-')[0]}-{cpu}"
        else:
            ranges.append(str(cpu))
    return ",".join(ranges)


def cpus_text() -> str:
    allowed = allowed_cpus()
    return f"{machine_cpus()} logical CPUs, {len(allowed)} allowed ({cpu_ranges(allowed)})"


def memory_bytes(meminfo: str = "/proc/meminfo") -> Optional[int]:
    try:
        with open(meminfo, encoding="utf-8") as file:
            for line in file:
                key, _, value = line.partition(":")
                if key == "MemTotal" and value.split()[1:] == ["kB"]:
                    return int(value.split()[0]) * 1024
    except (OSError, ValueError):
        pass
    return None


def os_name(os_release: str = "/etc/os-release") -> str:
    try:
        with open(os_release, encoding="utf-8") as file:
            for line in file:
                key, _, value = line.strip().partition("=")
                if key == "PRETTY_NAME":
                    return value.strip('"')
    except OSError:
        pass
    return platform.system() or "unknown"


def kernel() -> str:
    return f"{platform.system()} {platform.release()} {platform.machine()}".strip()


def machine() -> Dict[str, Union[str, int, List[int], None]]:
    """The machine's facts as the repeated runs record them."""
    allowed = allowed_cpus()
    return {"cpu_model": cpu_model(), "machine_cpus": machine_cpus(), "allowed_cpu_count": len(allowed),
            "allowed_cpus": cpu_ranges(allowed), "memory_bytes": memory_bytes(), "os": os_name(),
            "kernel": kernel()}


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
    elif argv[:1] == ["cpus"]:
        print(cpus_text())
    elif argv[:1] == ["json"]:
        print(json.dumps(machine()))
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
