#!/usr/bin/env python3
"""The manuals, written once: each page is a folder of Markdown sections.

    mkman.py man PAGE_DIR OUTPUT --version V --date D   the page in roff
    mkman.py readme README [--update]                   README blocks up to date?
    mkman.py help PAGE_DIR TOOL                         --help and the page agree?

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

CODE_SPAN = re.compile(r"``\s?(.+?)\s?``|`([^`]+)`")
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
            out.extend(line_out(inline(line)) for line in chunk)
        elif kind == "code":
            out += [".PP", ".RS 4", ".nf"]
            out.extend(line_out(code(line[4:])) for line in chunk)
            out += [".fi", ".RE"]
        elif kind == "table":
            out.extend(roff_table(chunk))
        elif kind == "list":
            for line in chunk:
                if line.startswith("- "):
                    out += [r".IP \(bu 2", line_out(inline(line[2:]))]
                else:
                    out.append(line_out(inline(line.strip())))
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
    arguments = parser.parse_args()
    if arguments.command == "man":
        arguments.output.write_text(build_man(arguments.page_dir, arguments.version, arguments.date), encoding="utf-8")
        return 0
    if arguments.command == "readme":
        return check_readme(arguments.readme, arguments.update)
    return check_help(arguments.page_dir, arguments.tool)


if __name__ == "__main__":
    sys.exit(main())
