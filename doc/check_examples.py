#!/usr/bin/env python3
"""The manuals' examples, run as an operator would type them on an installed
system, against the files the packages ship, each checked for what its text
says it shows.

    check_examples.py DOC_DIR TOOL EXAMPLES_DIR PLUGIN_DIR

DOC_DIR holds the pages' folders; TOOL is the msgsieve-host to run (it is
found first on PATH under its own name); EXAMPLES_DIR and PLUGIN_DIR hold
what the packages install as /usr/share/doc/msgsieve-tools/examples and
/usr/lib/<triplet>/msgsieve. Every example of EXAMPLES, and every command
of msgsieve(7) that runs a tool, must have its entry below, and every entry
its example: an example that is added, changed or dropped fails the test
until its entry says what it shows.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
import mkman  # noqa: E402

INSTALLED_EXAMPLES = "/usr/share/doc/msgsieve-tools/examples"
INSTALLED_PLUGINS = "/usr/lib/x86_64-linux-gnu/msgsieve"

# The rate of a run is the one figure that changes from run to run, with
# the time stamp of each line of the tool's --log.
RATE = re.compile(r"in \d+\.\d{3} s: [\d,]+ messages per second")
LOG_STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d ", re.MULTILINE)

SMALL_CAPTURE_REFUSED = """\
type             messages       passed      refused      dropped
0x00000000              1            0            1            0
    bad message type                              1
'abcd'                  1            0            1            0
    bad message type                              1
'blow'                  1            1            0            0
'bye '                  1            1            0            0
'draw'                  2            1            1            0
    bad draw type                                 1
'kill'                  2            1            1            0
    too short                                     1
'ping'                  2            2            0            0
'pong'                  1            1            0            0
'talk'                  2            1            1            0
    no NUL                                        1
'usrC'                  2            1            1            0
    too short or bad color                        1
total                  15            9            6            0
15 messages (1,217 bytes) in T s: R messages per second; 60.0% passed, 40.0% refused, 0.0% dropped
"""

SMALL_CAPTURE_DROPPED = """\
type             messages       passed      refused      dropped
0x00000000              1            0            0            1
'abcd'                  1            0            0            1
'blow'                  1            1            0            0
'bye '                  1            1            0            0
'draw'                  2            1            0            1
'kill'                  2            1            0            1
'ping'                  2            2            0            0
'pong'                  1            1            0            0
'talk'                  2            1            0            1
'usrC'                  2            1            0            1
total                  15            9            0            6
15 messages (1,217 bytes) in T s: R messages per second; 60.0% passed, 0.0% refused, 40.0% dropped
"""

# A host log with what the grep recipes can miss: type codes that hold a NUL
# byte (the first, and a middle one) print short, an extended-info trace is
# no refusal, and a refused 'sRom' has no dump.
LOG_SCENARIO = """\
user al
param debugextendedinfo on
send al 0x00000000
send al 0x61006263 hex 00
send al abcd
send al sInf hex 00000000
send al sRom hex 00
send al draw hex 00000000 02 00 0000 0000
"""
LOG_REFUSED = 5

TYPED_SESSION = "user al\nsend al talk chat hello\n"

# Each example: its text as the page shows it, what it reads on standard
# input, and what it prints (T and R for the time and the rate; a callable
# for what depends on the shipped files) and its status.
EXAMPLES = {
    "msgsieve-host run /usr/share/doc/msgsieve-tools/examples/road.scenario": (
        "", lambda shipped: (shipped / "road.expected").read_text(), 0),
    "examples=/usr/share/doc/msgsieve-tools/examples\n"
    "msgsieve-host --force --log host.log run $examples/road.scenario | diff $examples/road.expected -": ("", "", 0),
    "msgsieve-host -P log off replay $examples/small.capture": ("", SMALL_CAPTURE_DROPPED, 0),
    "msgsieve-host -P log off -P page on replay --sender 'alice rank=2' $examples/small.capture": (
        "", SMALL_CAPTURE_REFUSED, 0),
    "msgsieve-host compare --against-param maxblowthru 8 $examples/small.capture": ("", """\
A: {plugins}/msgsieve.so, no parameters
B: {plugins}/msgsieve.so, parameters maxblowthru 8
sender: each message's own, as recorded
messages               15
same                   14
different               1
  newly refused         1
  newly passed          0
  reason changed        0
  other                 0
'blow': 1 message; A: passed; B: refused: exceeds max blowthru size
    # byte 976: time not recorded, sent by sender
    user sender operator=0 rank=1 room=0 loggedon=0 id=1
    param maxblowthru 8
    send sender 'blow' fill 12 0x00
15 messages (1,217 bytes) in T s: R messages per second
""", 1),
    "msgsieve-host compare --force --against-param maxblowthru 8 --html blow.html $examples/small.capture": ("", """\
A: {plugins}/msgsieve.so, no parameters
B: {plugins}/msgsieve.so, parameters maxblowthru 8
sender: each message's own, as recorded
messages               15
same                   14
different               1
  newly refused         1
  newly passed          0
  reason changed        0
  other                 0
'blow': 1 message; A: passed; B: refused: exceeds max blowthru size
    # byte 976: time not recorded, sent by sender
    user sender operator=0 rank=1 room=0 loggedon=0 id=1
    param maxblowthru 8
    send sender 'blow' fill 12 0x00
15 messages (1,217 bytes) in T s: R messages per second
""", 1),
    "msgsieve-host compare $examples/small.capture": ("", """\
A: {plugins}/msgsieve.so, no parameters
B: the live verdicts the capture recorded
sender: each message's own, as recorded
messages               15
same                   15
different               0
  newly refused         0
  newly passed          0
  reason changed        0
  other                 0
not recorded            0
15 messages (1,217 bytes) in T s: R messages per second
""", 0),
    "msgsieve-host run -": (TYPED_SESSION, """\
user al: operator bits 0, rank 1, room 0, id 1, logged on 0
start with no parameters
  allocate 8 bytes: ok
  log (no user) [msgsieve] msgsieve version 2.0.1: log on, page off, debugextendedinfo off, frienfinder off, maxblowthru 32767 
line 2: al sends 'talk' "hello" (6 bytes)
  => passed
stop
  release
1 sent: 1 passed, 0 refused, 0 dropped
""", 0),
    # msgsieve(7)
    "msgsieve-host run /usr/share/doc/msgsieve-tools/examples/outdated-logon.scenario | grep upgrade": (
        "", lambda shipped: "".join(line for line in (shipped / "outdated-logon.expected").read_text().splitlines(True)
                                    if "upgrade" in line), 0),
    "LC_ALL=C grep -aE \"Message '.{0,4}' rejected, \" host.log | LC_ALL=C grep -av \"' rejected, NOT: \"\n"
    "LC_ALL=C grep -aE \"Message '.{0,4}' rejected, \" host.log | LC_ALL=C grep -acv \"' rejected, NOT: \"\n"
    "LC_ALL=C grep -aoE \"Message '.{0,4}' rejected, .*\" host.log | sed 's/.* rejected, //' | grep -av '^NOT: ' "
    "| sort | uniq -c | sort -rn": ("", """\
STAMP "al" msgsieve Message '' rejected, bad message type
STAMP "al" msgsieve Message 'a' rejected, bad message type
STAMP "al" msgsieve Message 'abcd' rejected, bad message type
STAMP "al" msgsieve Message 'sRom' rejected, user not wizard or god
STAMP "al" msgsieve Message 'draw' rejected, bad draw type
5
      3 bad message type
      1 user not wizard or god
      1 bad draw type
""", 0),
    "plugins=/usr/lib/x86_64-linux-gnu/msgsieve\n"
    "msgsieve-host -p $plugins/msgsieve-record.so -P record road.capture \\\n"
    "    run /usr/share/doc/msgsieve-tools/examples/road.scenario | tail -n 1\n"
    "msgsieve-host replay road.capture | grep '^total'": ("", """\
2 sent: 0 passed, 1 refused, 1 dropped
total                   2            0            1            1
""", 0),
    # Steps of a numbered list, indented as they stand there. A ring of two
    # files and a window of the shipped capture (see ring_files), whose
    # records hold no time: the window selects none.
    "    msgsieve-host records --since '2026-12-21 06:30' --until '2026-12-21 07:00' --count live*\n"
    "    msgsieve-host records --since '2026-12-21 06:30' --until '2026-12-21 07:00' --verdict null live* | less": (
        "", "0 records selected (of 30 read)\n", 0),
    "    msgsieve-host records --since '2026-12-21 06:30' --until '2026-12-21 07:00' -w window.capture live*\n"
    "    msgsieve-host replay --by-sender window.capture": ("", """\
0 records written to window.capture (of 30 read)
type             messages       passed      refused      dropped
total                   0            0            0            0
0 messages (16 bytes) in T s: R messages per second; 0.0% passed, 0.0% refused, 0.0% dropped

sender                                      id     messages       passed      refused      dropped  first                last
""", 0),
    "    msgsieve-host replay --by-sender --html window.html window.capture >/dev/null": ("", "", 0),
    "    msgsieve-host records --summary --gap 5min live*": ("", """\
live: version 2, little-endian, 15 records, 1,217 bytes, ends on a whole record
    times          none recorded
    untimed        15 records without a time
    senders        1
    rooms          1
    types          'draw' 2, 'kill' 2, 'ping' 2, 'talk' 2, 'usrC' 2, 5 other types 5
    live verdicts  9 passed, 6 null, 0 unrecorded
live.1: version 2, little-endian, 15 records, 1,217 bytes, ends on a whole record
    times          none recorded
    untimed        15 records without a time
    senders        1
    rooms          1
    types          'draw' 2, 'kill' 2, 'ping' 2, 'talk' 2, 'usrC' 2, 5 other types 5
    live verdicts  9 passed, 6 null, 0 unrecorded
all 2 captures: 30 records, 2,402 bytes
    times          none recorded
    untimed        30 records without a time
    senders        1
    rooms          1
    types          'draw' 4, 'kill' 4, 'ping' 4, 'talk' 4, 'usrC' 4, 5 other types 10
    live verdicts  18 passed, 12 null, 0 unrecorded
""", 0),
    # The shipped capture's sender is user 1: user 4711 sent none of it.
    "    msgsieve-host records --sender 4711 --format=json --fields time,type,length,text window.capture": (
        "", "", 0),
    "    msgsieve-host records --offsets 976 --format=json --fields payload window.capture | jq -r .payload | "
    "base64 -d | od -c": ("", """\
0000000  \\0  \\0  \\0  \\0  \\0  \\0  \\0  \\0  \\0  \\0  \\0  \\0
0000014
""", 0),
    "    msgsieve-host records --histogram --type blow window.capture\n"
    "    msgsieve-host compare --against-param maxblowthru 8 window.capture": ("", """\
type         length                    messages       passed         null   unrecorded
'blow'       8-15                             1            1            0            0
             lengths 12 to 12
A: {plugins}/msgsieve.so, no parameters
B: {plugins}/msgsieve.so, parameters maxblowthru 8
sender: each message's own, as recorded
messages               15
same                   14
different               1
  newly refused         1
  newly passed          0
  reason changed        0
  other                 0
'blow': 1 message; A: passed; B: refused: exceeds max blowthru size
    # byte 976: time not recorded, sent by sender
    user sender operator=0 rank=1 room=0 loggedon=0 id=1
    param maxblowthru 8
    send sender 'blow' fill 12 0x00
15 messages (1,217 bytes) in T s: R messages per second
""", 1),
    "    msgsieve-host compare --sweep maxblowthru 8,12,4096 window.capture": ("", """\
A: {plugins}/msgsieve.so, no parameters
B: side A's parameters with maxblowthru set to each value below
messages 15
maxblowthru       different  newly refused  newly passed  reason changed  other  senders
8                         1              1             0               0      0        1
12                        0              0             0               0      0        0
4096                      0              0             0               0      0        0
""", 1),
}

# What makes a code block of msgsieve(7) a command to run (the others show
# a log, a logrotate stanza, the package manager).
RUNS = ("msgsieve-host ", "grep ")


def code_blocks(paths):
    for path in paths:
        for kind, chunk in mkman.blocks(path.read_text(encoding="utf-8").splitlines()):
            if kind == "code":
                yield path, "\n".join(line[4:] for line in chunk)


def page_examples(doc_dir):
    """The examples the test must run: all of EXAMPLES, and msgsieve(7)'s
    blocks that run a tool."""
    found = list(code_blocks([doc_dir / "msgsieve-host.1" / "90-examples.md"]))
    for path, text in code_blocks(mkman.section_files(doc_dir / "msgsieve.7")):
        if any(marker in text for marker in RUNS):
            found.append((path, text))
    return found


def host_log(tool, folder):
    """host.log in folder, as the tool's --log writes it, and the refusals
    msgsieve-host counts in it."""
    scenario = folder / "log.scenario"
    scenario.write_text(LOG_SCENARIO)
    subprocess.run([tool, "--log", str(folder / "host.log"), "run", str(scenario)], check=True,
                   stdout=subprocess.DEVNULL)
    scenario.unlink()
    counted = subprocess.run([tool, "refusals", "--format=json", str(folder / "host.log")], check=True,
                             capture_output=True, text=True).stdout
    return json.loads(counted)["total"]["refused"]


def ring_files(text, shipped, folder):
    """The captures an example reads and does not make: a recorder's ring
    (live, live.1) and a window, each the shipped capture."""
    names = []
    if "live*" in text:
        names += ["live", "live.1"]
    if "window.capture" in text and "-w window.capture" not in text:
        names.append("window.capture")
    for name in names:
        shutil.copyfile(shipped / "small.capture", folder / name)


def main():
    doc_dir, tool, shipped, plugins = (Path(argument).resolve() for argument in sys.argv[1:5])
    problems = []
    examples = page_examples(doc_dir)
    texts = [text for _, text in examples]
    for path, text in examples:
        if text not in EXAMPLES:
            problems.append(f"{path.name}: an example this test does not run:\n{text}")
    for text in EXAMPLES:
        if text not in texts:
            problems.append(f"no page shows the example:\n{text}")
    bin_dir = Path(tempfile.mkdtemp(prefix="msgsieve-examples-bin."))
    os.symlink(tool, bin_dir / "msgsieve-host")
    environment = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", examples=str(shipped))
    try:
        for path, text in examples:
            if text not in EXAMPLES:
                continue
            given, wanted, status = EXAMPLES[text]
            if callable(wanted):
                wanted = wanted(shipped)
            wanted = wanted.replace("{plugins}", str(plugins))
            script = text.replace(INSTALLED_EXAMPLES, str(shipped)).replace(INSTALLED_PLUGINS, str(plugins))
            with tempfile.TemporaryDirectory(prefix="msgsieve-example.") as folder:
                if "host.log" in text and "--log host.log" not in text:
                    refused = host_log(tool, Path(folder))
                    if refused != LOG_REFUSED:
                        problems.append(f"refusals counts {refused} refusals in the recipes' log, not {LOG_REFUSED}")
                ring_files(text, shipped, Path(folder))
                # The EXAMPLES section's lines are run twice in one folder,
                # as an operator runs a line again: the second run must show
                # the same (an output there needs --force to be replaced).
                runs = 2 if path.name == "90-examples.md" else 1
                for _ in range(runs):
                    ran = subprocess.run(["sh", "-c", script], cwd=folder, env=environment, input=given,
                                         capture_output=True, text=True)
                    shown = LOG_STAMP.sub("STAMP ", RATE.sub("in T s: R messages per second", ran.stdout))
                    if shown != wanted or ran.returncode != status or ran.stderr:
                        problems.append(f"{path.name}: the example\n{text}\nshows (status {ran.returncode}):\n"
                                        f"{shown}{ran.stderr}\ninstead of (status {status}):\n{wanted}")
                        break
    finally:
        shutil.rmtree(bin_dir)
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{len(examples)} examples run" if not problems else f"{len(problems)} examples fail")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
