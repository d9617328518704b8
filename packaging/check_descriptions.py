#!/usr/bin/env python3
"""The package descriptions name what the packages hold: the msgsieve
package its recording plug-in, and msgsieve-tools every command of
msgsieve-host (as its --help lists them) and where captures come from.

    check_descriptions.py PACKAGING_CMAKELISTS TOOL
"""

import re
import subprocess
import sys
from pathlib import Path

DESCRIPTION = re.compile(r'^set\(CPACK_COMPONENT_(\w+)_DESCRIPTION "(.*?)"\)$', re.M | re.S)
COMMAND = re.compile(r"^\s*(?:Usage:)?\s*\S+ \[OPTION\]\.\.\. ([a-z][a-z-]*)", re.M)


def main():
    cmake_lists, tool = Path(sys.argv[1]), sys.argv[2]
    descriptions = {component.lower(): text for component, text in DESCRIPTION.findall(cmake_lists.read_text())}
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    wanted = {"plugin": ["msgsieve.so", "msgsieve-record.so"],
              "tools": ["msgsieve-host", "msgsieve-record.so"] + COMMAND.findall(help_text)}
    problems = []
    for component, words in wanted.items():
        text = descriptions.get(component)
        if text is None:
            problems.append(f"no description of the {component} package")
            continue
        for word in words:
            if not re.search(r"(?<![\w.-])" + re.escape(word) + r"(?![\w-])", text):
                problems.append(f"the {component} package's description does not name {word}")
    for problem in problems:
        print(f"{cmake_lists}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
