#!/usr/bin/env python3
"""Checks a page of msgsieve-host, as a browser left it after loading it
(chromium --dump-dom), against the JSON document of the same run: every
table's figures are the document's, there is a bar per bucket of the time
line, nothing on the page can run or load, and the names given after the
document are on it as text.

    check_page.py [--browser-log FILE] [--net-log FILE] DOM JSON [NAME...]

With --browser-log, the browser's own log (--enable-logging=stderr) holds
no line of the page's console: no script wrote there, and the content
security policy refused nothing (a refusal is logged there). With
--net-log, the browser's NetLog holds no request that the page began (the
browser's own, whose initiator is no origin, go to a proxy that is not
there). Prints what differs and exits 1; exits 0 when the page holds what
the document does and nothing ran.
"""
import base64
import hashlib
import html.parser
import json
import re
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []  # (tag, attrs) of every element
        self.tables = {}  # id: the rows of its body, each a list of cell texts
        self.heads = {}  # id: the cell texts of its head row
        self.style = ""
        self.texts = []
        self._table = None
        self._cell = None
        self._in_style = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        if tag == "table" and "id" in attrs:
            self._id = attrs["id"]
            self._table = self.tables.setdefault(attrs["id"], [])
        elif tag == "thead" and self._table is not None:
            self._table = self.heads.setdefault(self._id, [])
        elif tag == "tr" and self._table is not None:
            self._table.append([])
        elif tag in ("td", "th") and self._table is not None and self._table:
            self._cell = []
        elif tag == "style":
            self._in_style = True

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self._table[-1].append("".join(self._cell))
            self._cell = None
        elif tag == "thead" and self._table is not None:
            self._table = self.tables[self._id]
        elif tag == "table":
            self._table = None
        elif tag == "style":
            self._in_style = False

    def handle_data(self, data):
        if self._in_style:
            self.style += data
            return
        self.texts.append(data)
        if self._cell is not None:
            self._cell.append(data)


def shown(text, limit=40):
    """A string of the document as the page shows it: each character one
    byte, printable ASCII as it is, the rest as C escapes."""
    def one(character):
        code = ord(character)
        escapes = {"\\": "\\\\", '"': '\\"', "\n": "\\n", "\t": "\\t", "\r": "\\r"}
        if character in escapes:
            return escapes[character]
        return character if 0x20 <= code < 0x7F else "\\x%02x" % code
    if len(text) > limit:
        return "".join(one(c) for c in text[:limit]) + "... (%d bytes)" % len(text)
    return "".join(one(c) for c in text)


def type_name(code):
    characters = [(code >> (24 - 8 * i)) & 0xFF for i in range(4)]
    if all(0x20 <= c < 0x7F and c != 0x27 for c in characters):
        return "'" + "".join(map(chr, characters)) + "'"
    return "0x%08x" % code


problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def body_rows(page, table_id):
    rows = page.tables.get(table_id)
    expect(rows is not None, "no table %s" % table_id)
    return rows or []


def check_safety(page):
    for tag, attrs in page.tags:
        expect(tag not in ("script", "iframe", "object", "embed", "img", "link", "base", "foreignobject"),
               "an element <%s> is on the page" % tag)
        for name, value in attrs.items():
            expect(not name.startswith("on"), "<%s> has an attribute %s" % (tag, name))
            expect(name not in ("href", "src", "xlink:href", "action", "style"),
                   "<%s> has an attribute %s=%r" % (tag, name, value))
        if tag == "svg":
            expect("chart" in attrs.get("class", "").split(), "an <svg> that is no chart of ours: %r" % attrs)
    policies = [attrs.get("content", "") for tag, attrs in page.tags
                if tag == "meta" and attrs.get("http-equiv", "").lower() == "content-security-policy"]
    expect(len(policies) == 1, "the page has %d content security policies" % len(policies))
    digest = base64.b64encode(hashlib.sha256(page.style.encode("utf-8")).digest()).decode()
    wanted = "default-src 'none'; style-src 'sha256-%s'; base-uri 'none'; form-action 'none'" % digest
    expect(policies == [wanted], "the policy is %r, not %r" % (policies, wanted))


def check_totals(page, document):
    rows = {row[0]: row[1] for row in body_rows(page, "totals-table") if len(row) >= 2}
    for key, value in document["total"].items():
        expect(rows.get(key.replace("_", " ")) == str(value),
               "total %s: the page says %r, the document %r" % (key, rows.get(key.replace("_", " ")), value))


def check_types(page, document):
    if not document.get("types") and "other_types" not in document:
        return
    refusals = document["command"] == "refusals"
    counts = ["refused"] if refusals else ["messages", "passed", "refused", "dropped"]
    wanted = []
    for row in document["types"][:200]:
        wanted.append([type_name(row["code"])] + [str(row[c]) for c in counts])
        for reason in row["reasons"]:
            wanted.append([shown(reason["reason"], 256), str(reason["count"])])
    got = []
    for row in body_rows(page, "types-table"):
        figures = [cell for cell in row[1:] if re.fullmatch(r"\d+", cell)]
        got.append([row[0]] + figures)
    expect(got[:len(wanted)] == wanted, "the types' table differs:\n  page %r\n  document %r" % (got, wanted))


def check_time_line(page, document):
    if "time_line" not in document:
        return
    buckets = document["time_line"]["buckets"]
    bars = sum(1 for tag, attrs in page.tags if tag == "g" and attrs.get("class") == "bucket")
    expect(bars == len(buckets), "%d bars for %d buckets" % (bars, len(buckets)))
    rows = body_rows(page, "time-line-table")
    head = page.heads["time-line-table"][0]
    series = head[2:]
    for index, bucket in enumerate(buckets):
        row = rows[index] if index < len(rows) else []
        expect(len(row) >= 2 and row[1] == str(bucket["refused"]),
               "bucket %d: %r, the document %r" % (index, row, bucket["refused"]))
        parts = {}
        if "senders" in bucket:
            for entry in bucket["senders"]:
                name = "(no sender)" if entry["name"] is None else shown(entry["name"])
                parts[name] = entry["refused"]
        else:
            for entry in bucket["reasons"]:
                parts[shown(entry["reason"], 256)] = entry["count"]
        figures = [int(cell) if cell.isdigit() else -1 for cell in row[2:]]
        expect(sum(figures) == bucket["refused"], "bucket %d's parts %r do not add up" % (index, figures))
        for name, count in parts.items():
            if name in series:
                expect(figures[series.index(name)] == count,
                       "bucket %d, %s: the page says %d, the document %d"
                       % (index, name, figures[series.index(name)], count))
    folded = document["time_line"]["folded"]
    if folded is not None:
        expect(any("Folded: %d refusals in %d more" % (folded["refused"], folded["buckets"]) in text
                   for text in page.texts), "the folded buckets are not said")


def check_senders(page, document):
    if "senders" not in document:
        return
    table = document["senders"]
    head = page.heads.get("senders-table", [[]])[0]
    counts = [key for key, value in (table["rows"][0].items() if table["rows"] else [])
              if isinstance(value, int) and key != "id"]
    expect(head[2:2 + len(counts)] == [key.replace("_", " ") for key in counts],
           "the senders' columns %r, the document's counts %r" % (head, counts))
    got = {}
    for row in body_rows(page, "senders-table"):
        if len(row) >= 2 and not row[0].startswith("("):
            got.setdefault(row[0], row)
    for entry in table["rows"][:200]:
        name = "(no sender)" if entry["name"] is None else shown(entry["name"])
        row = got.get(name)
        expect(row is not None, "sender %s is not on the page" % name)
        if row is None:
            continue
        expect(row[1] == ("-" if entry["id"] is None else str(entry["id"])), "sender %s: id %r" % (name, row[1]))
        figures = row[2:2 + len(counts)]
        expect(figures == [str(entry[c]) for c in counts],
               "sender %s: the page says %r, the document %r" % (name, figures, [entry[c] for c in counts]))
    if "time_line" in document and document["time_line"]["buckets"] and \
            "senders" in document["time_line"]["buckets"][0]:
        cells = {}
        for row in body_rows(page, "heat-map-table"):
            expect(len(row) == 3 and row[2].isdigit(), "a heat map row %r" % row)
            if len(row) == 3 and row[2].isdigit():
                cells[row[0]] = cells.get(row[0], 0) + int(row[2])
        sums = {}
        for bucket in document["time_line"]["buckets"]:
            for entry in bucket["senders"]:
                name = "(no sender)" if entry["name"] is None else shown(entry["name"])
                sums[name] = sums.get(name, 0) + entry["refused"]
        for name, count in sums.items():
            if name in cells:
                expect(cells[name] == count, "heat map, %s: %d, the document %d" % (name, cells[name], count))


def check_differences(page, document):
    if "differences" not in document:
        return
    rows = body_rows(page, "differences-table") if document["differences"] else []
    for index, kind in enumerate(document["differences"][:200]):
        row = rows[index] if index < len(rows) else []
        expect(len(row) >= 4 and row[0] == type_name(kind["code"]) and row[3] == str(kind["count"]),
               "difference %d: the page says %r, the document %s %d" % (index, row, kind["type"], kind["count"]))


def check_browser_log(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            expect(":CONSOLE" not in line, "the page's console: " + line.strip())


def check_net_log(path):
    with open(path, encoding="utf-8") as log_file:
        log = json.load(log_file)
    names = {number: name for name, number in log["constants"]["logEventTypes"].items()}
    for event in log["events"]:
        params = event.get("params", {})
        if names.get(event["type"]) == "URL_REQUEST_START_JOB" and "url" in params:
            expect(params.get("initiator") == "not an origin", "the page asked for %s" % params["url"])


def check_captures(page, document):
    if "captures" not in document:
        return
    rows = body_rows(page, "captures-table")
    spans = sum(1 for tag, attrs in page.tags if tag == "g" and attrs.get("class") == "span")
    timed = any(capture.get("first_micros") is not None for capture in document["captures"])
    expect(spans == (len(document["captures"][:200]) if timed else 0),
           "%d spans drawn for %d captures" % (spans, len(document["captures"])))
    for index, capture in enumerate(document["captures"][:200]):
        row = rows[index] if index < len(rows) else []
        wanted = [shown(capture["file"], 256), "-" if capture["version"] is None else str(capture["version"]),
                  str(capture["records"]), str(capture["bytes"])]
        expect(row[:4] == wanted, "capture %d: the page says %r, the document %r" % (index, row[:4], wanted))


def check_histogram(page, document):
    if "histogram" not in document:
        return
    wanted = []
    for row in document["histogram"]:
        for bucket in row["buckets"]:
            wanted.append([type_name(row["code"]), "%d-%d" % (bucket["from"], bucket["to"])] +
                          [str(bucket[key]) for key in ("messages", "passed", "null", "unrecorded")])
    got = body_rows(page, "histogram-table")
    expect(got == wanted[:2000], "the histogram's table differs:\n  page %r\n  document %r" % (got, wanted))
    bars = sum(1 for tag, attrs in page.tags if tag == "g" and attrs.get("class") == "length")
    expect(bars == sum(len(row["buckets"]) for row in document["histogram"][:16]),
           "%d bars for the histograms' buckets" % bars)


def check_sweep(page, document):
    if "sweep" not in document:
        return
    rows = document["sweep"]["rows"]
    wanted = [[row["value"]] + [str(row[key]) for key in
                                ("different", "newly_refused", "newly_passed", "reason_changed", "other_change", "senders")]
              for row in rows[:200]]
    got = body_rows(page, "sweep-table")
    expect(got == wanted, "the sweep's table differs:\n  page %r\n  document %r" % (got, wanted))
    points = sum(1 for tag, attrs in page.tags if tag == "g" and attrs.get("class") == "point")
    expect(points == len(rows[:200]), "%d points for %d values" % (points, len(rows)))


def main():
    arguments = sys.argv[1:]
    while arguments and arguments[0].startswith("--"):
        option, path = arguments[0], arguments[1]
        arguments = arguments[2:]
        {"--browser-log": check_browser_log, "--net-log": check_net_log}[option](path)
    with open(arguments[0], encoding="utf-8") as dom:
        page = Page()
        page.feed(dom.read())
    if arguments[1] == "-":  # a page of no document: its safety alone
        check_safety(page)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    with open(arguments[1], encoding="utf-8") as document_file:
        document = json.load(document_file)
    check_safety(page)
    check_totals(page, document)
    check_types(page, document)
    check_time_line(page, document)
    check_senders(page, document)
    check_differences(page, document)
    check_captures(page, document)
    check_histogram(page, document)
    check_sweep(page, document)
    text = "".join(page.texts)
    for name in arguments[2:]:
        expect(shown(name) in text, "the name %r is not on the page as text" % name)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
