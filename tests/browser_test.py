#!/usr/bin/python3
"""The report page in a real browser: headless Chromium, driven over the
DevTools protocol on a pipe (no library but Python's own).

For random data sets in zones with daylight-saving changes it checks that
every timer's block stands at its local start and end (read from the page's
layout) within a pixel of the drawing's scale, that the totals on the page
are those of `torvex report --format json`, that the page asks for nothing
from the network, that hostile tags run nothing and show as text, and that a
week's screenshots in light and dark are not blank. The screenshots and a
page are kept in OUTPUT_DIR for a developer to open.

usage: browser_test.py TORVEX OUTPUT_DIR
Exit 77 (skipped) without Chromium, unless CI=true.
"""

import datetime
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from zoneinfo import ZoneInfo

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


class Browser:
    """One headless Chromium with a fresh profile, spoken to over its
    DevTools pipe (file descriptors 3 and 4 of the browser)."""

    def __init__(self, profile):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        args = [
            CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--remote-debugging-pipe", "--hide-scrollbars",
            "--window-size=1000,900", "--force-device-scale-factor=1",
        ]
        if os.geteuid() == 0:
            # Chromium's sandbox refuses to run as root.
            args.append("--no-sandbox")
        args.append("about:blank")

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.proc = subprocess.Popen(args, preexec_fn=fds, pass_fds=(3, 4),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buf = b""
        self._next = 0
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:  # pylint: disable=broad-except
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)

    def _read(self):
        while b"\0" not in self._buf:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium closed its DevTools pipe")
            self._buf += chunk
        msg, self._buf = self._buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, session=None, **params):
        self._next += 1
        msg = {"id": self._next, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        while True:
            reply = self._read()
            if reply.get("id") == self._next:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, session):
        for i, ev in enumerate(self.events):
            if ev.get("method") == method and ev.get("sessionId") == session:
                return self.events.pop(i)
        while True:
            ev = self._read()
            if ev.get("method") == method and ev.get("sessionId") == session:
                return ev
            self.events.append(ev)


class Page:
    def __init__(self, browser, bypass_csp=False, dark=False):
        self.b = browser
        target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        self.s = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Network", "Runtime"):
            browser.call(domain + ".enable", self.s)
        if bypass_csp:
            browser.call("Page.setBypassCSP", self.s, enabled=True)
        browser.call("Emulation.setEmulatedMedia", self.s, features=[
            {"name": "prefers-color-scheme", "value": "dark" if dark else "light"}])
        browser.call("Emulation.setDeviceMetricsOverride", self.s, width=1000, height=900,
                     deviceScaleFactor=1, mobile=False)

    def open(self, path):
        self.b.events = [e for e in self.b.events if e.get("sessionId") != self.s]
        self.b.call("Page.navigate", self.s, url="file://" + path)
        self.b.wait_event("Page.loadEventFired", self.s)

    def eval(self, expression):
        r = self.b.call("Runtime.evaluate", self.s, expression=expression, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError("evaluate: %s" % r["exceptionDetails"])
        return r["result"].get("value")

    def requests(self):
        return [e["params"]["request"]["url"] for e in self.b.events
                if e.get("sessionId") == self.s and e.get("method") == "Network.requestWillBeSent"]

    def dialogs(self):
        return [e for e in self.b.events
                if e.get("sessionId") == self.s and e.get("method") == "Page.javascriptDialogOpening"]


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


# --- data sets --------------------------------------------------------------

def stamp(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def write_data(directory, timers):
    """timers: (start, end or None, [tags]) oldest first."""
    os.makedirs(os.path.join(directory, "data"), exist_ok=True)
    months = {}
    for start, end, tags in timers:
        line = "inc " + stamp(start)
        if end is not None:
            line += " - " + stamp(end)
        if tags:
            line += " # " + " ".join(tags)
        months.setdefault(stamp(start)[:6], []).append(line)
    for month, lines in months.items():
        with open(os.path.join(directory, "data", "%s-%s.data" % (month[:4], month[4:])),
                  "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")


def day_start(zone, d):
    """The first instant whose local date is d (dates shown go forward in the
    zones used here)."""
    lo = int(datetime.datetime(d.year, d.month, d.day, tzinfo=datetime.timezone.utc)
             .timestamp()) - 2 * 86400
    hi = lo + 4 * 86400
    while lo < hi:
        mid = (lo + hi) // 2
        if datetime.datetime.fromtimestamp(mid, zone).date() >= d:
            hi = mid
        else:
            lo = mid + 1
    return lo


def torvex(tool, directory, tz, *args):
    env = dict(os.environ, TORVEX_DIR=directory, TZ=tz, LC_ALL="C.UTF-8")
    env.pop("NO_COLOR", None)
    return subprocess.run([tool] + list(args), env=env, check=True, capture_output=True).stdout


TAGS = ["code", "review", "planning", "mail", "ünï", "日本", "a&b"]


def random_set(rng, zone_name, first, days):
    zone = ZoneInfo(zone_name)
    t = day_start(zone, first) + rng.randrange(0, 8 * 3600)
    end_of = day_start(zone, first + datetime.timedelta(days=days))
    timers = []
    while t < end_of:
        length = rng.choice([60, 600, 1800, 3600, 5400, rng.randrange(60, 6 * 3600)])
        tags = rng.sample(TAGS, rng.randrange(0, 3))
        timers.append((t, t + length, tags))
        t += length + rng.choice([0, 600, 3600, 5 * 3600, 12 * 3600])
    return timers


# --- checks -----------------------------------------------------------------

POSITIONS = r"""(() => {
  const out = {weeks: [], blocks: []};
  for (const svg of document.querySelectorAll('svg.week')) {
    const box = svg.getBoundingClientRect();
    const vb = svg.viewBox.baseVal;
    out.weeks.push({top: box.top, height: box.height, vbh: vb.height,
      from: +svg.dataset.hourFrom, to: +svg.dataset.hourTo, head: +svg.dataset.top,
      px: +svg.dataset.hourPx});
    const w = out.weeks.length - 1;
    for (const g of svg.querySelectorAll('g.d')) {
      for (const r of g.querySelectorAll('rect.b')) {
        const b = r.getBoundingClientRect();
        out.blocks.push({week: w, date: g.dataset.date, id: +r.dataset.id, top: b.top,
          bottom: b.bottom, title: r.querySelector('title').textContent});
      }
    }
  }
  return out;
})()"""

TOTALS = r"""(() => ({
  total: +document.querySelector('p.total').dataset.seconds,
  tags: [...document.querySelectorAll('tr.t')].map(r => [r.dataset.untagged === '1' ? null :
    r.dataset.tag, +r.dataset.seconds, r.children[1].textContent]),
  rows: [...document.querySelectorAll('tr.r')].map(r => [r.dataset.day,
    r.dataset.untagged === '1' ? null : r.dataset.tag, +r.dataset.seconds,
    r.children[2].textContent]),
  days: [...document.querySelectorAll('tr.sub')].map(r => [r.dataset.day, +r.dataset.seconds]),
  all: +document.querySelector('tr.all').dataset.seconds,
}))()"""


def hmm(seconds):
    return "%d:%02d" % (seconds // 3600, seconds // 60 % 60)


def check_positions(page, name, zone_name, timers, first, days):
    zone = ZoneInfo(zone_name)
    got = page.eval(POSITIONS)
    n = len(timers)
    blocks = {(b["date"], b["id"]): b for b in got["blocks"]}
    expected = 0
    for i, (start, end, tags_of) in enumerate(timers):
        ident = n - i
        for k in range(days):
            d = first + datetime.timedelta(days=k)
            begin, after = day_start(zone, d), day_start(zone, d + datetime.timedelta(days=1))
            a, b = max(start, begin), min(end, after)
            if a >= b:
                continue
            expected += 1
            block = blocks.get((d.isoformat(), ident))
            if block is None:
                check(False, "%s: no block of timer %d on %s" % (name, ident, d))
                continue
            week = got["weeks"][block["week"]]
            scale = week["height"] / week["vbh"]

            def y(sec, week=week, begin=begin, scale=scale):
                units = week["head"] + (sec - begin - week["from"] * 3600) / 3600 * week["px"]
                return week["top"] + units * scale

            # A block is at least one unit high, so that a short one shows.
            want_top, want_bottom = y(a), max(y(b), y(a) + scale)
            check(abs(block["top"] - want_top) <= max(1, scale),
                  "%s: timer %d on %s starts at %.2f px, not %.2f" % (
                      name, ident, d, block["top"], want_top))
            check(abs(block["bottom"] - want_bottom) <= max(1, scale),
                  "%s: timer %d on %s ends at %.2f px, not %.2f" % (
                      name, ident, d, block["bottom"], want_bottom))
            local = datetime.datetime.fromtimestamp(start, zone).strftime("%Y-%m-%d %H:%M")
            tags = " ".join(tags_of) if tags_of else "(untagged)"
            check(block["title"].endswith("\n" + tags) and local in block["title"]
                  and "\ufffd" not in block["title"],
                  "%s: the tooltip of timer %d is not its start %s and tags %r: %r" % (
                      name, ident, local, tags, block["title"]))
    check(expected == len(got["blocks"]), "%s: %d blocks, %d pieces of timers" % (
        name, len(got["blocks"]), expected))
    return expected


def check_totals(page, name, tool, directory, tz, period):
    got = page.eval(TOTALS)

    def report(by):
        return json.loads(torvex(tool, directory, tz, "report", period, "--by", by,
                                 "--format", "json"))
    by_tag = report("tag")
    by_day_tag = report("day,tag")
    by_day = report("day")
    total = sum(r["seconds"] for r in by_day)
    check(got["total"] == total and got["all"] == total,
          "%s: the page's total %d/%d is not the report's %d" % (
              name, got["total"], got["all"], total))
    check([[t, s] for t, s, _ in got["tags"]] == [[r["tag"], r["seconds"]] for r in by_tag],
          "%s: the tags on the page %r are not the report's %r" % (name, got["tags"], by_tag))
    check([[d, t, s] for d, t, s, _ in got["rows"]] ==
          [[r["day"], r["tag"], r["seconds"]] for r in by_day_tag],
          "%s: the day and tag rows differ from the report's" % name)
    check(got["days"] == [[r["day"], r["seconds"]] for r in by_day],
          "%s: the days' subtotals differ from the report's" % name)
    shown = [text for _, s, text in got["tags"]] + [text for _, _, s, text in got["rows"]]
    want = [hmm(s) for _, s, _ in got["tags"]] + [hmm(s) for _, _, s, _ in got["rows"]]
    check(shown == want, "%s: times shown are not H:MM of the seconds" % name)


def check_offline(page, name, path):
    urls = page.requests()
    check(urls == ["file://" + path], "%s: the page asked for %r" % (name, urls))


def png_pixels(data):
    """The RGB(A) pixels of an 8-bit PNG without interlacing."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6)
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for r in range(height):
        f = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def screenshot_stats(png):
    width, height, channels, rows = png_pixels(png)
    colours, light = set(), 0
    for r in range(0, height, 3):
        row = rows[r]
        for x in range(0, width, 3):
            px = row[x * channels:x * channels + 3]
            colours.add(bytes(px))
            light += sum(px)
    samples = ((height + 2) // 3) * ((width + 2) // 3)
    return len(colours), light / samples / 3


def screenshots(browser, name, path, out_dir):
    stats = {}
    for scheme in ("light", "dark"):
        page = Page(browser, dark=scheme == "dark")
        page.open(path)
        shot = browser.call("Page.captureScreenshot", page.s, format="png")
        data = __import__("base64").b64decode(shot["data"])
        target = os.path.join(out_dir, "week-%s.png" % scheme)
        with open(target, "wb") as f:
            f.write(data)
        stats[scheme] = screenshot_stats(data)
        colours, mean = stats[scheme]
        check(colours >= 8, "%s: the %s screenshot has %d colours" % (name, scheme, colours))
        print("screenshot %s: %s (%d colours, mean level %.0f)" % (scheme, target, colours, mean))
        # On paper: light, with the bars (backgrounds) printed.
        browser.call("Emulation.setEmulatedMedia", page.s, media="print", features=[
            {"name": "prefers-color-scheme", "value": scheme}])
        paper = page.eval("""(() => { const b = getComputedStyle(document.body);
          const bar = document.querySelector('.bar');
          return [b.backgroundColor, getComputedStyle(bar).printColorAdjust]; })()""")
        check(paper == ["rgb(255, 255, 255)", "exact"],
              "%s: printed from %s, the page is %r" % (name, scheme, paper))
        if scheme == "light":
            pdf = __import__("base64").b64decode(
                browser.call("Page.printToPDF", page.s, preferCSSPageSize=True)["data"])
            with open(os.path.join(out_dir, "week.pdf"), "wb") as f:
                f.write(pdf)
            # A4 is 595.28 by 841.89 points.
            boxes = re.findall(rb"/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\]", pdf)
            check(boxes and all(abs(float(w) - 595.28) < 1 and abs(float(h) - 841.89) < 1
                                for w, h in boxes),
                  "%s: the printed pages are not A4: %r" % (name, boxes))
            print("printed: %d A4 pages" % len(boxes))
    check(stats["dark"][1] < stats["light"][1] - 60,
          "%s: dark (%.0f) is not darker than light (%.0f)" % (
              name, stats["dark"][1], stats["light"][1]))


HOSTILE = ["<img", "src=x", "onerror=alert(1)>", "<script>alert(2)</script>",
           "x\"><svg/onload=alert(3)>", "</title><script>alert(4)</script>", "&lt;b&gt;"]


def check_hostile(browser, tool, scratch):
    directory = os.path.join(scratch, "hostile")
    t = int(datetime.datetime(2026, 12, 21, 9, tzinfo=datetime.timezone.utc).timestamp())
    write_data(directory, [(t, t + 3600, HOSTILE[:3]), (t + 7200, t + 9000, HOSTILE[3:])])
    path = os.path.join(scratch, "hostile.html")
    with open(path, "wb") as f:
        f.write(torvex(tool, directory, "UTC", "report", "--format", "html", "2026-12-21"))
    # Without the page's own policy: the escaping alone must hold.
    page = Page(browser, bypass_csp=True)
    page.open(path)
    found = page.eval(r"""(() => ({
      elements: document.querySelectorAll(
        'script, img, iframe, object, embed, svg svg, b, [onerror], [onload]').length,
      text: document.body.textContent,
      titles: [...document.querySelectorAll('rect.b title')].map(t => t.textContent),
      title: document.title}))()""")
    check(found["elements"] == 0, "hostile: %d elements made from tags" % found["elements"])
    check(not page.dialogs(), "hostile: a dialog opened")
    check(found["title"] == "Time report: 2026-12-21", "hostile: title %r" % found["title"])
    for tag in HOSTILE:
        check(tag in found["text"], "hostile: %r is not shown as text" % tag)
    check(any("<img src=x onerror=alert(1)>" in t for t in found["titles"]),
          "hostile: the tooltip does not show the tags as text: %r" % found["titles"])
    check_offline(page, "hostile", path)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    tool, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if CHROMIUM is None:
        if os.environ.get("CI") == "true":
            print("chromium is missing (scripts/deps installs it)", file=sys.stderr)
            return 1
        print("skipped: no chromium", file=sys.stderr)
        return 77
    os.makedirs(out_dir, exist_ok=True)
    seed = int(os.environ.get("TORVEX_BROWSER_SEED", random.randrange(1 << 30)))
    print("seed", seed)
    rng = random.Random(seed)
    # Zones with changes at 02:00 (Berlin, New York), of half an hour (Lord
    # Howe), at midnight (Sao Paulo, 2017), of a quarter-hour offset
    # (Chatham), and none (Kolkata); weeks that hold a change.
    cases = [("Europe/Berlin", datetime.date(2026, 3, 26)),
             ("America/New_York", datetime.date(2026, 10, 30)),
             ("Australia/Lord_Howe", datetime.date(2026, 4, 1)),
             ("America/Sao_Paulo", datetime.date(2017, 10, 12)),
             ("Pacific/Chatham", datetime.date(2026, 9, 24)),
             ("Asia/Kolkata", datetime.date(2026, 12, 21))]
    scratch = tempfile.mkdtemp(prefix="torvex-browser.")
    browser = Browser(os.path.join(scratch, "profile"))
    try:
        blocks = 0
        for n, (zone, first) in enumerate(cases):
            days = rng.randrange(3, 9)
            name = "%s from %s, %d days" % (zone, first, days)
            directory = os.path.join(scratch, "set%d" % n)
            timers = random_set(rng, zone, first, days)
            write_data(directory, timers)
            period = "%s..%s" % (first, first + datetime.timedelta(days=days - 1))
            path = os.path.join(scratch, "page%d.html" % n)
            with open(path, "wb") as f:
                f.write(torvex(tool, directory, zone, "report", "--format", "html", period))
            page = Page(browser)
            page.open(path)
            blocks += check_positions(page, name, zone, timers, first, days)
            check_totals(page, name, tool, directory, zone, period)
            check_offline(page, name, path)
            if n == 0:
                shutil.copy(path, os.path.join(out_dir, "week.html"))
                screenshots(browser, name, path, out_dir)
        print("%d blocks in %d pages checked" % (blocks, len(cases)))
        check_hostile(browser, tool, scratch)
    finally:
        browser.close()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d failures (seed %d)" % (len(failures), seed), file=sys.stderr)
        return 1
    print("browser: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
