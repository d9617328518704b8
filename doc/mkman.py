#!/usr/bin/env python3
"""The manuals, written once: each page is a folder of Markdown sections.

    mkman.py man PAGE_DIR OUTPUT --version V --date D   the page in roff
    mkman.py readme README [--update]                   README blocks up to date?
    mkman.py help PAGE_DIR TOOL                         --help and the page agree?
    mkman.py check PAGE_DIR ROFF                        all markup became fonts?

A page folder (doc/msgsieve-host.1/) holds its sections as NN-name.md, taken
in name order; each begins with a heading ('# OPTIONS') and may have a folder
of the same name without the number (commands/ beside 30-commands.md), whose
files follow it in name order, each one subsection ('## run SCENARIO'). A new
command is therefore one new file. The Markdown is a small subset: headings,
paragraphs, code blocks indented by four blanks, tables, '- ' lists, `code`
and *emphasis*.

The README shows some sections as they stand, between the lines
'<!-- doc: doc/PAGE/NN-name.md -->' and '<!-- end doc -->': the section's body
(without its top heading, its subsections two levels deeper) and the files of
its folder. 'readme --update' rewrites those blocks from the sources.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

SECTION_FILE = re.compile(r"^\d+-(.+)\.md$")


def section_files(page_dir):
    """The page's section files in order, each followed by its folder's files."""
    files = []
    for path in sorted(page_dir.iterdir()):
        match = SECTION_FILE.match(path.name)
        if not match:
            continue
        files.append(path)
        files.extend(folder_files(page_dir / match.group(1)))
    return files


def folder_files(folder):
    return sorted(folder.glob("*.md")) if folder.is_dir() else []


# --- roff ---------------------------------------------------------------

# A span may wrap across the source lines of its paragraph.
CODE_SPAN = re.compile(r"``\s?(.+?)\s?``|`([^`]+)`", re.S)
EMPHASIS = re.compile(r"(?<![\w*])\*([^*\s](?:[^*]*[^*\s])?)\*(?![\w*])")
CHARACTERS = {"\u2212": r"\-", "\u2014": r"\(em", "\u2013": r"\(en", "\u2026": "..."}


def escape(text):
    text = text.replace("\\", r"\e")
    for character, replacement in CHARACTERS.items():
        text = text.replace(character, replacement)
    return text


def code(text):
    return escape(text).replace("-", r"\-")


def inline(text):
    """A line of running text with its code spans bold and emphasis italic."""
    pieces = []
    last = 0
    for match in CODE_SPAN.finditer(text):
        pieces.append(emphasis(escape(text[last : match.start()])))
        pieces.append(r"\fB" + code(match.group(1) or match.group(2)) + r"\fR")
        last = match.end()
    pieces.append(emphasis(escape(text[last:])))
    return "".join(pieces)


def emphasis(text):
    return EMPHASIS.sub(r"\\fI\1\\fR", text)


def line_out(text):
    """A text line that roff does not take for a request."""
    return "\\&" + text if text.startswith((".", "'")) else text


def text_lines(lines):
    """Source lines of running text as roff lines: the markup is read over
    the whole block, so that a code span or an emphasis may wrap, and the
    lines stay as they were written."""
    return [line_out(line) for line in inline("\n".join(lines)).split("\n")]


def table_cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def blocks(lines):
    """Splits a section's lines into (kind, lines) blocks."""
    index = 0
    while index < len(lines):
        line = lines[index]
        if not line.strip():
            index += 1
            continue
        if line.startswith("#"):
            yield "heading", [line]
            index += 1
            continue
        if line.startswith("    "):
            kind, test = "code", lambda text: text.startswith("    ") or not text.strip()
        elif line.startswith("|"):
            kind, test = "table", lambda text: text.startswith("|")
        elif line.startswith("- "):
            kind, test = "list", lambda text: text.startswith(("- ", "  ")) and text.strip()
        else:
            kind, test = "paragraph", lambda text: text.strip() and not text.startswith(("#", "    ", "|", "- "))
        start = index
        while index < len(lines) and test(lines[index]):
            index += 1
        chunk = lines[start:index]
        while chunk and not chunk[-1].strip():
            chunk.pop()
        yield kind, chunk


def roff_table(chunk):
    header = table_cells(chunk[0])
    out = []
    for row in chunk[2:]:
        cells = table_cells(row)
        out.append(".TP")
        out.append(line_out(inline(cells[0])))
        middle = [f"{header[i]}: {cells[i]}" for i in range(1, len(cells) - 1) if cells[i]]
        body = (("(" + "; ".join(middle) + ") ") if middle else "") + cells[-1]
        out.append(line_out(inline(body)) if body.strip() else r"\&")
    return out


def roff_section(text, name_section):
    out = []
    for kind, chunk in blocks(text.splitlines()):
        if kind == "heading":
            level = len(chunk[0]) - len(chunk[0].lstrip("#"))
            title = chunk[0][level:].strip()
            out.append(".SH" if level == 1 else ".SS")
            out.append(line_out(inline(title)))
        elif name_section:
            # The whatis line: 'name \- what it is', on one line.
            out.append(escape(" ".join(chunk)).replace(" - ", r" \- ", 1))
        elif kind == "paragraph":
            out.append(".PP")
            out.extend(text_lines(chunk))
        elif kind == "code":
            out += [".PP", ".RS 4", ".nf"]
            out.extend(line_out(code(line[4:])) for line in chunk)
            out += [".fi", ".RE"]
        elif kind == "table":
            out.extend(roff_table(chunk))
        elif kind == "list":
            items = []
            for line in chunk:
                if line.startswith("- "):
                    items.append([line[2:]])
                else:
                    items[-1].append(line.strip())
            for item in items:
                out.append(r".IP \(bu 2")
                out.extend(text_lines(item))
    return out


def build_man(page_dir, version, date):
    name, _, section = page_dir.name.rpartition(".")
    out = [
        f'.\\" Generated by doc/mkman.py from doc/{page_dir.name}/; edit those files.',
        f'.TH {name.upper()} {section} "{date}" "msgsieve {version}" "msgsieve manual"',
        # No hyphenation: commands, options and paths must read as typed.
        ".nh",
    ]
    for path in section_files(page_dir):
        text = path.read_text(encoding="utf-8")
        out.extend(roff_section(text, text.startswith("# NAME")))
    return "\n".join(out) + "\n"


# --- markup check -------------------------------------------------------

FONT_ESCAPE = re.compile(r"\\f([BIRP])")


def font_faults(roff):
    """Font changes that are not closed where their paragraph ends, close no
    font, or open one inside another: the text after them renders in the
    wrong font."""
    faults = []
    font, opened_at = "R", 0
    for number, line in enumerate(roff.splitlines(), 1):
        if line.startswith((".", "'")):
            if font != "R":
                faults.append(f"line {opened_at}: \\f{font} is still open at line {number} ({line.split()[0]})")
            font = "R"
            continue
        for match in FONT_ESCAPE.finditer(line.replace("\\e", "")):
            wanted = match.group(1)
            if wanted in "RP":
                if font == "R":
                    faults.append(f"line {number}: \\f{wanted} closes no font")
                font = "R"
            else:
                if font != "R":
                    faults.append(f"line {number}: \\f{wanted} opens inside the \\f{font} of line {opened_at}")
                font, opened_at = wanted, number
    if font != "R":
        faults.append(f"line {opened_at}: \\f{font} is still open at the end of the page")
    return faults


def rendered(roff_path):
    """The page as man shows it, each line a list of (character, font):
    grotty's overstrike writes a bold character as 'c\bc', an italic one
    as '_\bc'."""
    text = subprocess.run(["groff", "-man", "-Tutf8", "-P-c", "-rLL=80n", str(roff_path)],
                          capture_output=True, text=True, check=True, encoding="utf-8").stdout
    lines = []
    for raw in text.split("\n"):
        characters = []
        index = 0
        while index < len(raw):
            if index + 2 < len(raw) and raw[index + 1] == "\b":
                first, character = raw[index], raw[index + 2]
                characters.append((character, "B" if first == character else "I" if first == "_" else "R"))
                index += 3
            else:
                characters.append((raw[index], "R"))
                index += 1
        lines.append(characters)
    return lines


def code_block_lines(page_dir):
    lines = set()
    for path in section_files(page_dir):
        for kind, chunk in blocks(path.read_text(encoding="utf-8").splitlines()):
            if kind == "code":
                lines.update(line[4:].strip() for line in chunk)
    return lines


def check_markup(page_dir, roff_path):
    """The page's markup all became fonts: no font change left open, and no
    backtick of a code span shown as it was written (a backtick in running
    text is roman only inside a code block)."""
    problems = font_faults(roff_path.read_text(encoding="utf-8"))
    examples = code_block_lines(page_dir)
    for number, characters in enumerate(rendered(roff_path), 1):
        text = "".join(character for character, _ in characters)
        if text.strip() in examples:
            continue
        if any(character == "`" and font == "R" for character, font in characters):
            problems.append(f"rendered line {number}: a backtick of the markup: {text.strip()}")
    for problem in problems:
        print(f"{roff_path.name}: {problem}", file=sys.stderr)
    return 1 if problems else 0


# --- README blocks ------------------------------------------------------

README_BLOCK = re.compile(r"^<!-- doc: (\S+) -->\n(.*?)^<!-- end doc -->$", re.M | re.S)


def deeper(text, levels):
    return re.sub(r"^(#+) ", lambda match: "#" * (len(match.group(1)) + levels) + " ", text, flags=re.M)


def readme_body(root, source):
    """What the README shows of a section: its body, then its folder's files."""
    path = root / source
    text = path.read_text(encoding="utf-8")
    body = text.split("\n", 1)[1].lstrip("\n") if text.startswith("# ") else text
    parts = [deeper(body, 2)]
    match = SECTION_FILE.match(path.name)
    if match:
        parts += [deeper(extra.read_text(encoding="utf-8"), 2) for extra in folder_files(path.parent / match.group(1))]
    return "\n".join(part.rstrip("\n") + "\n" for part in parts)


def check_readme(readme, update):
    root = readme.parent
    text = readme.read_text(encoding="utf-8")
    stale = []

    def replace(match):
        wanted = readme_body(root, match.group(1))
        if match.group(2) != wanted:
            stale.append(match.group(1))
        return f"<!-- doc: {match.group(1)} -->\n{wanted}<!-- end doc -->"

    updated = README_BLOCK.sub(replace, text)
    if not README_BLOCK.search(text):
        print(f"{readme}: no '<!-- doc: ... -->' blocks", file=sys.stderr)
        return 1
    if update:
        if updated != text:
            readme.write_text(updated, encoding="utf-8")
        return 0
    for source in stale:
        print(f"{readme}: the block from {source} differs from it; run scripts/docs", file=sys.stderr)
    return 1 if stale else 0


# --- --help against the page --------------------------------------------

def check_help(page_dir, tool):
    """Every option and command that --help names is in the page, and every
    option the page names is one that --help knows."""
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
    page = "\n".join(path.read_text(encoding="utf-8") for path in section_files(page_dir))
    problems = []
    help_options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-zA-Z])\b", help_text))
    page_options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)\b", page))
    for option in sorted(help_options):
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", page):
            problems.append(f"--help names {option}, the manual does not")
    for option in sorted(page_options - help_options):
        problems.append(f"the manual names {option}, --help does not")
    help_commands = set(re.findall(r"^\s*(?:Usage:)?\s*\S+ \[OPTION\]\.\.\. ([a-z][a-z-]*)", help_text, re.M))
    page_commands = {path.stem for path in folder_files(page_dir / "commands")}
    for command in sorted(help_commands - page_commands):
        problems.append(f"--help shows the command {command}, the manual has no commands/{command}.md")
    for command in sorted(page_commands - help_commands):
        problems.append(f"the manual has commands/{command}.md, --help does not show {command}")
    for problem in problems:
        print(f"{page_dir.name}: {problem}", file=sys.stderr)
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    commands = parser.add_subparsers(dest="command", required=True)
    man = commands.add_parser("man")
    man.add_argument("page_dir", type=Path)
    man.add_argument("output", type=Path)
    man.add_argument("--version", required=True)
    man.add_argument("--date", required=True)
    readme = commands.add_parser("readme")
    readme.add_argument("readme", type=Path)
    readme.add_argument("--update", action="store_true")
    help_check = commands.add_parser("help")
    help_check.add_argument("page_dir", type=Path)
    help_check.add_argument("tool")
    markup = commands.add_parser("check")
    markup.add_argument("page_dir", type=Path)
    markup.add_argument("roff", type=Path)
    arguments = parser.parse_args()
    if arguments.command == "man":
        arguments.output.write_text(build_man(arguments.page_dir, arguments.version, arguments.date), encoding="utf-8")
        return 0
    if arguments.command == "readme":
        return check_readme(arguments.readme, arguments.update)
    if arguments.command == "check":
        return check_markup(arguments.page_dir, arguments.roff)
    return check_help(arguments.page_dir, arguments.tool)


if __name__ == "__main__":
    sys.exit(main())
