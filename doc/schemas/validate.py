#!/usr/bin/env python3
"""Validates JSON documents of msgsieve-host against their schemas.

    validate.py SCHEMA_DIR FILE...     each FILE one document (- for standard input)

The schema is the one the document's "command" names; each problem is
printed with where in the document it is, and the status is 1. A FILE of
JSON Lines, an object a line without a "command" (records --format=json),
has each line checked against records-line.schema.json; one of watch's
refusals (an object with a "reason" and no "capture") against
watch-line.schema.json.
"""

import json
import sys
from pathlib import Path

import jsonschema


def json_lines(text):
    """The objects of text when it is JSON Lines of records, else None."""
    objects = []
    for line in text.splitlines():
        try:
            value = json.loads(line)
        except json.JSONDecodeError:
            return None
        if not isinstance(value, dict) or "command" in value:
            return None
        objects.append(value)
    return objects or None


def report(validator, name, document):
    problems = 0
    for error in sorted(validator.iter_errors(document), key=lambda error: list(error.absolute_path)):
        where = "/".join(str(part) for part in error.absolute_path)
        print(f"{name}: /{where}: {error.message}", file=sys.stderr)
        problems += 1
    return problems


def main():
    schemas = Path(sys.argv[1])
    problems = 0
    for name in sys.argv[2:]:
        text = sys.stdin.read() if name == "-" else Path(name).read_text(encoding="utf-8")
        records = json_lines(text)
        if records is not None:
            line_schema = "watch-line" if "reason" in records[0] and "capture" not in records[0] else "records-line"
            schema = json.loads((schemas / f"{line_schema}.schema.json").read_text(encoding="utf-8"))
            validator = jsonschema.Draft202012Validator(schema)
            for number, record in enumerate(records, 1):
                problems += report(validator, f"{name}:{number}", record)
            continue
        try:
            document = json.loads(text)
        except json.JSONDecodeError as error:
            print(f"{name}: not one JSON document: {error}", file=sys.stderr)
            problems += 1
            continue
        command = document.get("command") if isinstance(document, dict) else None
        path = schemas / f"{command}.schema.json"
        if not isinstance(command, str) or not path.is_file():
            print(f"{name}: no schema for the command {command!r}", file=sys.stderr)
            problems += 1
            continue
        schema = json.loads(path.read_text(encoding="utf-8"))
        problems += report(jsonschema.Draft202012Validator(schema), name, document)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
