#!/usr/bin/python3
"""torvex sync with three clones of one store and a bare remote on local disk.

Random interleavings of both tools' writing commands on each clone and syncs
in random order (some of them two at once, some killed with SIGKILL at a
random instant and run again), checked against a model of every change the
tools acknowledged; then a remote that vanishes, refuses a push, or holds a
month file that does not read.

usage: sync_test.py TORVEX TORVEX_CUI [SEED [STEPS]]
"""

import datetime
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOL, CUI = sys.argv[1], sys.argv[2]
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 1
STEPS = int(sys.argv[4]) if len(sys.argv) > 4 else 150

failures = []
figures = {"commands": 0, "acknowledged": 0, "syncs": 0, "concurrent": 0, "kills": 0,
           "lines checked": 0}


def check(name, ok, detail=""):
    if not ok:
        failures.append(name + (": " + detail if detail else ""))
        print("FAIL " + name + (("\n" + detail) if detail else ""), flush=True)


ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
for k in list(ENV):
    if k.startswith("GIT_"):
        del ENV[k]
ENV.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")


def run(clone, *args, cui=False):
    env = dict(ENV, TORVEX_DIR=clone)
    return subprocess.run([CUI if cui else TOOL, *args], env=env, capture_output=True, text=True)


def listing(clone):
    """The clone's timers as torvex-cui lists them: [(start, line)], oldest first."""
    out = run(clone, "ls", cui=True).stdout
    timers = []
    for line in out.splitlines():
        text = line.split(": ", 1)[1]
        timers.append((text.split()[1], text))
    return timers


def files(clone):
    d = os.path.join(clone, "data")
    return {n: open(os.path.join(d, n), "rb").read() for n in sorted(os.listdir(d))
            if not n.startswith(".")}


def tags_of(line):
    return set(line.split(" # ", 1)[1].replace('"', "").split()) if " # " in line else set()


class Model:
    """What the tools acknowledged, as changes seen between listings."""

    def __init__(self):
        self.started = {}   # start -> times started
        self.deleted = {}   # start -> clones that deleted it
        self.changed = {}   # start -> clones that changed it
        self.ended = set()  # starts given an end
        self.tag_ops = {}   # (start, tag) -> set of "add"/"remove"
        self.decided = set()  # starts a merge made a decision on (it changed them)

    def synced(self, out):
        for line in out.splitlines():
            if line.startswith("  decided: "):
                self.decided.add(line.split(": ")[2])

    def saw(self, clone, before, after):
        b, a = dict(before), dict(after)
        for s in a.keys() - b.keys():
            self.started[s] = self.started.get(s, 0) + 1
        for s in b.keys() - a.keys():
            self.deleted.setdefault(s, set()).add(clone)
        for s in a.keys() & b.keys():
            if a[s] == b[s]:
                continue
            self.changed.setdefault(s, set()).add(clone)
            if " - " in a[s] and " - " not in b[s]:
                self.ended.add(s)
            for t in tags_of(a[s]) - tags_of(b[s]):
                self.tag_ops.setdefault((s, t), set()).add("add")
            for t in tags_of(b[s]) - tags_of(a[s]):
                self.tag_ops.setdefault((s, t), set()).add("remove")
        for s in a.keys() - b.keys():
            for t in tags_of(a[s]):
                self.tag_ops.setdefault((s, t), set()).add("add")

    def verify(self, final):
        starts = [s for s, _ in final]
        check("no timer twice", len(starts) == len(set(starts)), str(starts))
        check("in order of start", starts == sorted(starts), str(starts))
        check("at most one timer runs", sum(" - " not in l for _, l in final) <= 1,
              "\n".join(l for _, l in final))
        have = dict(final)
        figures["lines checked"] += 3 * len(final)
        for s in self.started:
            if s not in self.deleted:
                check("acknowledged start " + s + " is there", s in have)
        for s, by in self.deleted.items():
            # Deleted on one side and changed on another (by a command or a
            # merge's decision), the changed timer is kept.
            others = self.changed.get(s, set()) - by
            if not others and s not in self.decided and self.started.get(s, 0) <= 1:
                check("acknowledged delete of " + s + " holds", s not in have)
        for s in self.ended:
            if s in have:
                check("acknowledged end of " + s + " holds", " - " in have[s], have[s])
        for (s, t), ops in self.tag_ops.items():
            # A timer deleted somewhere may come back as another side changed it.
            if s not in have or len(ops) != 1 or s in self.deleted:
                continue
            present = t in tags_of(have[s])
            if ops == {"add"}:
                check("acknowledged tag " + t + " of " + s, present, have[s])
            else:
                check("acknowledged untag " + t + " of " + s, not present, have[s])


def sync(clone, kill_after=None):
    figures["syncs"] += 1
    env = dict(ENV, TORVEX_DIR=clone)
    p = subprocess.Popen([TOOL, "sync"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if kill_after is not None:
        time.sleep(kill_after)
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            figures["kills"] += 1
    out, err = p.communicate()
    return p.returncode, out + err


def three_clones(work, rng, steps, kills):
    remote = os.path.join(work, "remote.git")
    subprocess.run(["git", "init", "-q", "--bare", "--initial-branch=main", remote], env=ENV,
                   check=True)
    clones = [os.path.join(work, c) for c in "abc"]
    for c in clones:
        r = run(c, "sync", "--init", remote)
        check("sync --init " + c, r.returncode == 0, r.stdout + r.stderr)
    model = Model()
    t0 = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    t0 -= datetime.timedelta(days=2)
    words = ["alpha", "beta", "gamma", "delta"]
    for step in range(steps):
        c = rng.choice(clones)
        roll = rng.random()
        if roll < 0.22:
            if rng.random() < 0.5 and kills:
                kills_before = figures["kills"]
                code, out = sync(c, kill_after=rng.uniform(0, 0.08))
                if figures["kills"] > kills_before:
                    # Killed: run again, it completes.
                    code, out = sync(c)
                    check("sync after a kill", code == 0, out)
            else:
                code, out = sync(c)
                check("sync", code == 0, out)
            model.synced(out)
            if os.environ.get("SYNC_TEST_KEEP"):
                with open(os.path.join(work, "ops.log"), "a") as f:
                    f.write("%d %s sync rc=%d %s\n" % (step, os.path.basename(c), code, out))
            continue
        if roll < 0.26:
            # Two clones sync at once: one of them finds the remote moved.
            a, b = rng.sample(clones, 2)
            figures["concurrent"] += 1
            figures["syncs"] += 2
            ps = [subprocess.Popen([TOOL, "sync"], env=dict(ENV, TORVEX_DIR=x),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                  for x in (a, b)]
            for p in ps:
                out, _ = p.communicate()
                check("concurrent sync", p.returncode == 0, out)
                model.synced(out)
            continue
        before = listing(c)
        n = len(before)
        cui = rng.random() < 0.3
        at = (t0 + datetime.timedelta(seconds=37 * step)).strftime("%Y-%m-%d %H:%M:%S")
        tag = rng.choice(words)
        num = str(rng.randint(1, min(n, 4))) if n else "1"
        if roll < 0.45:
            args = ("start", tag) if cui and rng.random() < 0.1 else ("start", "--at", at, tag)
            cui = cui and len(args) == 2
        elif roll < 0.55:
            args = ("stop",)
        elif roll < 0.75:
            args = ("tag", num, tag)
        elif roll < 0.87:
            args = ("untag", num, tag)
        elif roll < 0.93 and n:
            beg = datetime.datetime.strptime(before[n - int(num)][0], "%Y%m%dT%H%M%SZ")
            end = (beg + datetime.timedelta(seconds=20)).strftime("%Y-%m-%d %H:%M:%S")
            args, cui = ("edit", num, "--end", end), False
        else:
            args, cui = ("delete", num), False
        r = run(c, *args, cui=cui)
        figures["commands"] += 1
        after = listing(c)
        if r.returncode == 0:
            figures["acknowledged"] += 1
        model.saw(c, before, after)
        if os.environ.get("SYNC_TEST_KEEP"):
            with open(os.path.join(work, "ops.log"), "a") as f:
                f.write("%d %s %s %s rc=%d\n" % (step, os.path.basename(c), "cui" if cui else "torvex",
                                                " ".join(args), r.returncode))
                for x in sorted(set(before) ^ set(after)):
                    f.write("   %s %s\n" % ("+" if x in after else "-", x[1]))
    # Every clone syncs twice, one after another.
    for _ in range(2):
        for c in clones:
            code, out = sync(c)
            check("final sync of " + c, code == 0, out)
            model.synced(out)
    first = files(clones[0])
    for c in clones[1:]:
        check("clone " + c + " holds the same files", files(c) == first)
        check("clone " + c + " lists the same", listing(c) == listing(clones[0]))
    model.verify(listing(clones[0]))
    return remote, clones


def failures_of_the_remote(work, remote, clones):
    a = clones[0]
    moved = remote + ".away"

    def attempt(name, expect):
        r = run(a, "start", "failure-" + name.replace(" ", "-"))
        check(name + ": a change to sync", r.returncode == 0, r.stdout + r.stderr)
        before = files(a)
        code, out = sync(a)
        check(name + ": exit 2", code == 2, out)
        check(name + ": says why", expect in out, out)
        check(name + ": local data untouched", files(a) == before)

    os.rename(remote, moved)
    attempt("vanished remote", "cannot reach")
    os.rename(moved, remote)
    hook = os.path.join(remote, "hooks", "pre-receive")
    with open(hook, "w") as f:
        f.write("#!/bin/sh\necho 'no pushes today' >&2\nexit 1\n")
    os.chmod(hook, 0o755)
    attempt("refused push", "refused")
    os.remove(hook)
    # A month file on the remote with a line that does not read.
    scratch = os.path.join(work, "scratch")
    subprocess.run(["git", "clone", "-q", "-b", "main", remote, scratch], env=ENV, check=True)
    month = sorted(n for n in os.listdir(os.path.join(scratch, "data")))[-1]
    with open(os.path.join(scratch, "data", month), "a") as f:
        f.write("inc 2026XX99T000000Z\n")
    g = ["git", "-c", "user.name=t", "-c", "user.email=t@t", "-C", scratch]
    subprocess.run(g + ["commit", "-qam", "bad"], env=ENV, check=True)
    subprocess.run(g + ["push", "-q", "origin", "HEAD:main"], env=ENV, check=True)
    attempt("unreadable month file on the remote", "the remote's data/" + month + " line ")
    subprocess.run(g + ["revert", "--no-edit", "HEAD"], env=ENV, check=True, capture_output=True)
    subprocess.run(g + ["push", "-q", "origin", "HEAD:main"], env=ENV, check=True)
    code, out = sync(a)
    check("after the remote is mended: synced", code == 0, out)


def main():
    rng = random.Random(SEED)
    work = tempfile.mkdtemp()
    try:
        start = time.time()
        remote, clones = three_clones(os.path.join(work, "random"), rng, STEPS,
                                      kills=os.environ.get("SYNC_TEST_KILLS", "1") == "1")
        failures_of_the_remote(os.path.join(work, "random"), remote, clones)
        figures["seconds"] = round(time.time() - start, 1)
    finally:
        if os.environ.get("SYNC_TEST_KEEP"):
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("seed %d: %s" % (SEED, ", ".join("%s %s" % (k, v) for k, v in figures.items())))
    print("%d failed" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
