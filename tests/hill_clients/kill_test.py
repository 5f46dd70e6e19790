#!/usr/bin/python3
"""kill -9 kravlon-hill while it evaluates, start it again on the same
database, and compare with a hill that was never killed.

Both hills get the same settings (seed included) and the same submissions in
the same order, so every evaluation plays the same matches: after the killed
hill has emptied its queue its standings must be those of the other, and
every submission it accepted must still be there. The kills come at several
moments: just after a submission was accepted, early in an evaluation, and
later in one.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hillkit  # noqa: E402
from hillkit import Hill  # noqa: E402

ARGS = None
# Evaluations of a few tenths of a second each, so that kills land inside them.
SETTINGS = ["--size", "6", "--matches", "40", "--max-rounds", "40000", "--dub", "--seed", "2027"]
LIMITS = ["--submit-limit", "1000", "--queue-limit", "1000", "--queue-per-address", "1000"]
ORDER = ["crawler", "bomber", "replicator", "spawner", "guardian", "nomad", "scanner", "squares", "tables"]


class KilledHill(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kv-hill-kill-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.examples = hillkit.example_sources(ARGS.examples)

    def hill(self, name):
        return Hill(ARGS.hill, os.path.join(self.tmp, name + ".db"), ARGS.web, SETTINGS, LIMITS, threads=2)

    def submissions(self):
        return [(name, "author of " + name, self.examples[name]) for name in ORDER]

    def reference(self):
        hill = self.hill("reference").start()
        try:
            for s in self.submissions():
                hill.submit_ok(*s)
            hill.wait_idle(timeout=240)
            return hill.get_json("/api/standings"), self.programs(hill)
        finally:
            self.assertEqual(hill.stop(), 0)

    def programs(self, hill):
        out = {}
        for pid in self.accepted:
            p = hill.get_json("/api/programs/%d" % pid)
            out[p["name"]] = (p["state"], p["rank"], p["matches"], p["source"])
        return out

    def check_accepted(self, hill):
        for pid, name in self.accepted.items():
            r = hill.get("/api/programs/%d" % pid)
            self.assertEqual(r.status, 200, "accepted program %d (%s) lost after a kill" % (pid, name))
            self.assertEqual(r.json()["name"], name)

    def wait_playing(self, hill, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            q = hill.get_json("/api/queue")
            if q["playing"] is not None:
                return q["playing"]
            if not q["queued"]:
                return None
            time.sleep(0.01)
        self.fail("nothing was played within %d s" % timeout)

    def test_standings_after_kills_equal_those_never_killed(self):
        subs = self.submissions()
        self.accepted = {}
        hill = self.hill("killed").start()
        kills = 0
        inside = 0  # kills that found an evaluation part-way through
        try:
            # A kill right after a submission was accepted: the 202 promised it is stored.
            for s in subs[:3]:
                self.accepted[hill.submit_ok(*s)["id"]] = s[0]
            hill.kill()
            kills += 1
            hill.start()
            self.check_accepted(hill)
            for s in subs[3:]:
                self.accepted[hill.submit_ok(*s)["id"]] = s[0]
            # Kills inside evaluations, at different depths into them.
            for delay in (0.0, 0.05, 0.2, 0.4, 0.1, 0.3):
                playing = self.wait_playing(hill)
                if playing is None:
                    break
                time.sleep(delay)
                q = hill.get_json("/api/queue")
                if q["playing"] is not None and 0 < q["playing"]["done"] < q["playing"]["total"]:
                    inside += 1
                hill.kill()
                kills += 1
                hill.start()
                self.check_accepted(hill)
            hill.wait_idle(timeout=240)
            killed = hill.get_json("/api/standings")
            killed_programs = self.programs(hill)
        finally:
            status = hill.stop()
        self.assertEqual(status, 0)
        self.assertGreaterEqual(inside, 2, "the kills did not land inside evaluations")
        self.assertEqual(sorted(self.accepted.values()), sorted(ORDER))
        reference, reference_programs = self.reference()
        self.assertEqual(hillkit.standings_key(killed), hillkit.standings_key(reference))
        self.assertEqual([s["id"] for s in killed["standings"]], [s["id"] for s in reference["standings"]])
        self.assertEqual(killed_programs, reference_programs)
        print("%d kills (%d part-way through an evaluation), %d programs ranked, the same standings as the hill never killed" %
              (kills, inside, len(killed["standings"])))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--hill", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--web", default=None)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
