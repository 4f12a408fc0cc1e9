"""The program's case table and the number of outputs each case compares,
read from bench/bench_cases.h, which owns them: a script that checks a report
knows which cases a whole run holds without spelling them again."""
import os
import re
from dataclasses import dataclass
from typing import List

CASES_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "bench_cases.h")

_TABLE = re.compile(r"bench_cases\[\]\s*=\s*\{(.*?)\};", re.S)
_ROW = re.compile(r'\{\s*"([^"]+)"\s*,\s*\d+\s*,\s*\d+\s*\}')
_COMPARED = re.compile(r"bench_compared_outputs\s*=\s*(\d+)\s*;")


@dataclass(frozen=True)
class CaseTable:
    names: List[str]
    compared_outputs: int


def read_case_table(path: str = CASES_HEADER) -> CaseTable:
    with open(path, encoding="utf-8") as file:
        text = file.read()
    table, compared = _TABLE.search(text), _COMPARED.search(text)
    names = _ROW.findall(table.group(1)) if table else []
    if not names or not compared:
        raise ValueError(f"{path}: no case table or no count of compared outputs found")
    return CaseTable(names, int(compared.group(1)))
