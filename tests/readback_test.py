"""Reads back the CSV, JSON and iCalendar texts that report_tests wrote.

usage: readback_test.py DIR MIN_FILES

Every NAME.KIND in DIR has a NAME.KIND.expect beside it: one record a line,
each field its bytes in hex after an "x", or "-" for null. The text is read
with Python's csv and json modules and with icalendar, and compared field by
field. Fails unless at least MIN_FILES texts were read.
"""

import csv
import datetime
import io
import json
import pathlib
import sys

import icalendar

failures = []


def fail(name, text):
    failures.append(f"{name}: {text}")


def read_expect(path):
    records = []
    for line in path.read_text(encoding="ascii").splitlines():
        record = []
        for field in line.split(" "):
            record.append(None if field == "-" else bytes.fromhex(field[1:]))
        records.append(record)
    return records


def check_crlf(name, raw):
    if raw.count(b"\n") != raw.count(b"\r\n"):
        fail(name, "a line ends without CR LF")


def check_csv(name, raw, expect):
    check_crlf(name, raw)
    text = raw.decode("utf-8", errors="surrogateescape")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    want = [[f.decode("utf-8", errors="surrogateescape") for f in r] for r in expect]
    if len(rows) != len(want):
        fail(name, f"{len(rows)} rows, expected {len(want)}")
    for i, (got, exp) in enumerate(zip(rows, want)):
        if got != exp:
            fail(name, f"row {i}: {got!r}, expected {exp!r}")


def text_of(b):
    """What a tag becomes in JSON: invalid UTF-8 replaced by U+FFFD."""
    return b.decode("utf-8", errors="replace")


EXPORT_FIELDS = ["id", "start", "end", "seconds", "running", "tags"]


def check_json(name, raw, expect):
    try:
        data = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        fail(name, f"not valid JSON: {e}")
        return
    if not isinstance(data, list):
        fail(name, "not an array")
        return
    header = [f.decode() for f in expect[0]]
    records = expect[1:]
    if len(data) != len(records):
        fail(name, f"{len(data)} objects, expected {len(records)}")
        return
    for i, (obj, rec) in enumerate(zip(data, records)):
        if header == EXPORT_FIELDS:
            want = {
                "id": int(rec[0]),
                "start": rec[1].decode(),
                "end": None if rec[2] is None else rec[2].decode(),
                "seconds": int(rec[3]),
                "running": rec[4] == b"true",
                "tags": [text_of(t) for t in rec[5:]],
            }
        else:
            want = {}
            for key, value in zip(header, rec):
                if key == "seconds":
                    want[key] = int(value)
                else:
                    want[key] = None if value is None else text_of(value)
        if obj != want:
            fail(name, f"object {i}: {obj!r}, expected {want!r}")


def summary_of(b):
    """What a SUMMARY holds: valid UTF-8, control characters replaced."""
    out = []
    for ch in b.decode("utf-8", errors="replace"):
        o = ord(ch)
        out.append("\ufffd" if (o < 0x20 and ch != "\t") or 0x7F <= o < 0xA0 else ch)
    return "".join(out)


def utc(stamp):
    return datetime.datetime.strptime(stamp, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)


def check_ics(name, raw, expect):
    check_crlf(name, raw)
    for n, line in enumerate(raw.split(b"\r\n")):
        if len(line) > 75:
            fail(name, f"line {n + 1} has {len(line)} octets")
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as e:
        fail(name, f"not UTF-8: {e}")
        return
    cal = icalendar.Calendar.from_ical(raw)
    if str(cal.get("VERSION")) != "2.0" or not cal.get("PRODID"):
        fail(name, "VERSION or PRODID missing")
    events = list(cal.walk("VEVENT"))
    if len(events) != len(expect):
        fail(name, f"{len(events)} events, expected {len(expect)}")
        return
    for i, (ev, rec) in enumerate(zip(events, expect)):
        uid, start, end, summary = rec
        got = {
            "uid": str(ev.get("UID")),
            "start": ev.decoded("DTSTART"),
            "end": ev.decoded("DTEND") if "DTEND" in ev else None,
            "summary": str(ev.get("SUMMARY")),
            "stamped": "DTSTAMP" in ev,
        }
        want = {
            "uid": uid.decode(),
            "start": utc(start.decode()),
            "end": None if end is None else utc(end.decode()),
            "summary": summary_of(summary),
            "stamped": True,
        }
        if got != want:
            fail(name, f"event {i}: {got!r}, expected {want!r}")


def main():
    root = pathlib.Path(sys.argv[1])
    least = int(sys.argv[2])
    checked = 0
    for expect_path in sorted(root.glob("*.expect")):
        path = expect_path.with_suffix("")
        name = path.name
        raw = path.read_bytes()
        expect = read_expect(expect_path)
        kind = path.suffix
        if kind == ".csv":
            check_csv(name, raw, expect)
        elif kind == ".json":
            check_json(name, raw, expect)
        elif kind == ".ics":
            check_ics(name, raw, expect)
        else:
            fail(name, "unknown kind")
        checked += 1
    for f in failures:
        print(f, file=sys.stderr)
    if checked < least:
        print(f"only {checked} texts to read back, expected at least {least}", file=sys.stderr)
        return 1
    print(f"read back {checked} texts")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
