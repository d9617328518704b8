#!/usr/bin/env python3
"""msgsieve-host watch's live view on a real terminal (a pty): started on a
log, refusals appended, the screen read back until it shows them, then q
ends it with status 0 and the terminal's normal screen back.

    watch_view_test.py TOOL SCENARIO
"""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLUMNS = 40, 120
LONGEST_WAIT = 20.0


def last_screen(output):
    """The last frame drawn whole, as lines: each frame begins at the cursor's
    home and ends by clearing the rest of the screen."""
    frames = [frame for frame in output.split("\x1b[H") if "\x1b[J" in frame]
    frame = frames[-1].split("\x1b[J", 1)[0] if frames else ""
    frame = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", frame)
    return [line.rstrip("\r") for line in frame.split("\n")]


def main():
    tool, scenario = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="msgsieve_view_")
    log = os.path.join(folder, "host.log")
    part = os.path.join(folder, "part.log")
    subprocess.run([tool, "run", "--log", part, scenario], check=True, stdout=subprocess.DEVNULL)
    with open(part, "rb") as source:
        refusal_lines = source.read()

    pid, terminal = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.execv(tool, [tool, "watch", log])
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    output = ""

    def read_for(seconds, until=None):
        nonlocal output
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([terminal], [], [], 0.05)
            if ready:
                try:
                    output += os.read(terminal, 65536).decode("ascii", "replace")
                except OSError:
                    return False
            if until is not None and until(last_screen(output)):
                return True
        return until is None

    failures = []
    if not read_for(LONGEST_WAIT, lambda screen: any("does not exist" in line for line in output.split("\n"))
                    or any("waiting for the file" in line for line in screen)):
        failures.append("the view never said that the log is waited for")
    for _ in range(3):
        with open(log, "ab") as target:
            target.write(refusal_lines)

    def shows_refusals(screen):
        rows = [line for line in screen if line.startswith("draw  bad draw type")]
        return bool(rows) and rows[0].split()[-3:] == ["3", "3", "3"]

    if not read_for(LONGEST_WAIT, shows_refusals):
        failures.append("the view never showed 3 refusals of 'draw' in each column:\n" + "\n".join(last_screen(output)))
    screen = last_screen(output)
    wanted = [
        ("the header", lambda line: line.startswith("msgsieve-host watch ") and "refusals 3" in line),
        ("the column heads", lambda line: line.split() == ["type", "reason", "1", "min", "5", "min", "total"]),
        ("the total", lambda line: line.split() == ["total", "3", "3", "3"]),
        ("the top sender", lambda line: line == "top senders:  merlin 3"),
        ("the last refusal", lambda line: re.fullmatch(r"  \d\d:\d\d:\d\d  'draw' bad draw type  from merlin  "
                                                       + re.escape(log) + r":\d+", line) is not None),
        ("the log's state", lambda line: line.startswith(log + ": following, 12 lines, ")
         and "rotations 0 renamed 0 truncated, 0 read errors" in line),
        ("the counts", lambda line: line == "incomplete 0  foreign 0  undated 0"),
        ("the way out", lambda line: line == "q or Ctrl-C ends the watch"),
    ]
    for name, test in wanted:
        if not any(test(line) for line in screen):
            failures.append(f"no line shows {name}:\n" + "\n".join(screen))
    if any(len(line) > COLUMNS for line in screen):
        failures.append("a line is wider than the terminal")
    if "\x1b[?1049h" not in output:
        failures.append("the view did not take the terminal's other screen")

    os.write(terminal, b"q")
    read_for(2.0)
    ended = False
    status = None
    end = time.monotonic() + LONGEST_WAIT
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            ended = True
            break
        read_for(0.05)
    if not ended:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        failures.append("q did not end the watch")
    elif os.waitstatus_to_exitcode(status) != 0:
        failures.append(f"the watch ended with status {os.waitstatus_to_exitcode(status)}")
    read_for(0.2)
    if "\x1b[?1049l" not in output:
        failures.append("the normal screen was not given back")
    if "watch: 3 refusals, 0 traces, 0 incomplete in 12 lines" not in output:
        failures.append("no last line of counts after the view:\n" + output[-400:])
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
