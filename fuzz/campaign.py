#!/usr/bin/env python3
"""Long fuzzing runs, each target until it has earned its figures.

Usage: fuzz/campaign.py [--runs N] [--flat SECONDS] [--limit SECONDS] [TARGET...]

Builds the fuzz preset and runs every target (or those named) side by side at
nice 19, each until the first of: N executions (default 10,000,000), its
coverage flat for SECONDS (default 1800, counted from the last rise of the
"cov:" figure, and never before SECONDS have passed), or the time limit
(default 6600 s). The corpus of each is build/fuzz/corpus/TARGET, kept from run
to run, with the committed seeds of fuzz/corpus/TARGET read beside it. Each
target's log, every line stamped with the seconds since its start, is
build/fuzz/campaign/TARGET.log; a crash leaves its input in
build/fuzz/artifacts/TARGET/. At the end one line a target: its exit status,
executions, final coverage, when the coverage last rose and for how long it
then stayed flat, and which bound ended the run. Exits 1 when any target
found a crash, a timeout or an out-of-memory input.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.join(ROOT, "build", "fuzz")


class Run:
    """One target's run, watched for its coverage."""

    def __init__(self, target, runs, flat, limit):
        self.target, self.flat = target, flat
        self.corpus = os.path.join(BUILD, "corpus", target)
        self.artifacts = os.path.join(BUILD, "artifacts", target)
        self.log_path = os.path.join(BUILD, "campaign", target + ".log")
        for d in (self.corpus, self.artifacts, os.path.dirname(self.log_path)):
            os.makedirs(d, exist_ok=True)
        seeds = os.path.join(ROOT, "fuzz", "corpus", target)
        cmd = ["nice", "-n", "19", os.path.join(BUILD, "fuzz", target), f"-runs={runs}",
               f"-max_total_time={limit}", "-timeout=20", "-rss_limit_mb=2048", "-malloc_limit_mb=512",
               "-print_final_stats=1", f"-artifact_prefix={self.artifacts}/", self.corpus]
        if os.path.isdir(seeds):
            cmd.append(seeds)
        self.lock = threading.Lock()
        self.start = time.time()
        self.cov, self.last_rise, self.runs = -1, self.start, 0
        self.ended_by = "runs or time limit"
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     errors="replace")
        threading.Thread(target=self.read, daemon=True).start()
        threading.Thread(target=self.watch, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            with self.lock:
                now = time.time()
                self.log.write(f"[{now - self.start:8.1f}] {line}")
                m = re.match(r"#(\d+)\s.*cov: (\d+) ft: \d+", line)
                if m:
                    self.runs = int(m.group(1))
                    if int(m.group(2)) > self.cov:
                        self.cov, self.last_rise = int(m.group(2)), now
                m = re.match(r"stat::number_of_executed_units: (\d+)", line)
                if m:
                    self.runs = int(m.group(1))

    def watch(self):
        # libFuzzer prints nothing while it finds nothing new, so the clock
        # is read here rather than at its lines.
        while self.proc.poll() is None:
            time.sleep(5)
            with self.lock:
                now = time.time()
                if (self.ended_by.startswith("runs") and now - self.start >= self.flat
                        and now - self.last_rise >= self.flat):
                    self.ended_by = f"coverage flat for {self.flat} s"
                    self.log.write(f"[{now - self.start:8.1f}] == {self.ended_by}, stopping\n")
                    self.proc.send_signal(signal.SIGINT)

    def finish(self):
        status = self.proc.wait()
        end = time.time()
        with self.lock:
            # libFuzzer exits 72 when it is interrupted, as the flat bound does.
            failed = status != 0 and not (status == 72 and self.ended_by.startswith("coverage"))
            line = (f"== {self.target}: exit {status}, {self.runs} runs, cov {self.cov}, "
                    f"last rise at {self.last_rise - self.start:.0f} s, flat {end - self.last_rise:.0f} s, "
                    f"elapsed {end - self.start:.0f} s, ended by {self.ended_by}")
            self.log.write(line + "\n")
            self.log.close()
        print(line, flush=True)
        return not failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=10_000_000)
    parser.add_argument("--flat", type=int, default=1800)
    parser.add_argument("--limit", type=int, default=6600)
    parser.add_argument("targets", nargs="*")
    args = parser.parse_args()
    for step in (["cmake", "--preset", "fuzz"], ["cmake", "--build", "--preset", "fuzz"]):
        if subprocess.run(step, cwd=ROOT, stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"campaign.py: {' '.join(step)} failed")
    targets = args.targets or sorted(f[:-4] for f in os.listdir(os.path.join(ROOT, "fuzz"))
                                     if f.endswith("_fuzz.cpp"))
    runs = [Run(t, args.runs, args.flat, args.limit) for t in targets]
    ok = all([r.finish() for r in runs])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
