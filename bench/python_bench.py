#!/usr/bin/python3
"""Messages per second from Python: acord.Host.parse on 1 and 8 threads (one Host shared by
the threads), trees made into dicts as Python callers get them.

    bench/python_bench.py --metadata DIR [--threads 1,8] [--seconds 2] [--call fields] FILE...
    bench/python_bench.py --metadata DIR --frames-beside ACORDHOST [--copies N] FILE...
    bench/python_bench.py --metadata DIR --bench-beside ACORDHOST [--copies-per-thread N] FILE...

Each thread parses the files' bytes round-robin until the time is up; a message counts when
its tree has been returned. bench/python.sh runs this beside `acordhost bench` on the same
files and metadata. --call fields measures Host.fields (the fields view, with labels) instead.

--frames-beside ACORDHOST puts N copies of the files' messages into one file and times, on one
thread, Host.frames(file, labels=True) (every DataFrame made) beside `ACORDHOST parse --view
fields --format json --compact --labels` of the same file written to /dev/null; the best of
three runs of each, and their ratio.

--bench-beside ACORDHOST runs `ACORDHOST bench` of the same files on 1 and 8 threads, then
Host.parse on 1 and 8 threads, and prints the ratios: acordhost bench over Python on each
thread count (the goal: at most 3), and Python on 8 threads over Python on 1 (the goal: at
least 3). With --copies-per-thread N, every thread parses its own data of N copies of the
files' messages (one call, many batches) instead of the files one by one.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

import acord


def run(call, inputs, threads, seconds, own=None):
    counts = [0] * threads
    sizes = [0] * threads
    start = threading.Barrier(threads + 1)
    deadline = [0.0]

    def work(slot):
        start.wait()
        k = slot
        messages = size = 0
        while time.perf_counter() < deadline[0]:
            data = own[slot] if own else inputs[k % len(inputs)]
            messages += len(call(data))
            size += len(data)
            k += 1
        counts[slot], sizes[slot] = messages, size

    workers = [threading.Thread(target=work, args=(slot,)) for slot in range(threads)]
    for worker in workers:
        worker.start()
    began = time.perf_counter()
    deadline[0] = began + seconds
    start.wait()
    for worker in workers:
        worker.join()
    elapsed = time.perf_counter() - began
    return sum(counts), sum(sizes), elapsed


def best_of_three(work):
    times = []
    for _ in range(3):
        began = time.perf_counter()
        work()
        times.append(time.perf_counter() - began)
    return min(times)


def frames_beside(host, acordhost, metadata, inputs, copies):
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "messages.al3")
        with open(path, "wb") as stream:
            for _ in range(copies):
                for data in inputs:
                    stream.write(data)
        size = os.path.getsize(path)
        messages = sum(len(host.parse(data)) for data in inputs) * copies
        command = [acordhost, "parse", "--metadata", metadata, "--view", "fields", "--format",
                   "json", "--compact", "--labels", "--jobs", "1", path]

        def view():
            with open(os.devnull, "wb") as sink:
                subprocess.run(command, stdout=sink, check=True)

        def frames():
            made = host.frames(path, labels=True)
            assert sum(len(frame) for frame in made.values()) > 0

        for label, seconds in (("acordhost fields view", best_of_three(view)),
                               ("python frames", best_of_three(frames))):
            print("%s threads 1: %d messages in %.2f s, %.1f messages/s, %.2f MB/s"
                  % (label, messages, seconds, messages / seconds, size / seconds / 1e6))
            if label == "acordhost fields view":
                view_seconds = seconds
        print("python frames / acordhost fields view time: %.2f" % (seconds / view_seconds))


def bench_rates(acordhost, options):
    """Messages per second of `acordhost bench` by thread count."""
    command = [acordhost, "bench", "--metadata", options.metadata, "--threads", "1,8",
               "--seconds", str(options.seconds)]
    if options.plugin:
        command += ["--plugin", options.plugin]
    output = subprocess.run(command + options.files, capture_output=True, text=True,
                            check=True).stdout
    rates = {}
    for line in output.splitlines():
        print("acordhost bench " + line)
        match = re.match(r"threads (\d+): .*?, ([0-9.]+) messages/s", line)
        if match:
            rates[int(match.group(1))] = float(match.group(2))
    return rates


def bench_beside(host, acordhost, inputs, options):
    rates = bench_rates(acordhost, options)
    own = None
    if options.copies_per_thread:
        own = [b"".join(inputs[(slot + k) % len(inputs)] for k in range(len(inputs)))
               * options.copies_per_thread for slot in range(8)]
    python = {}
    for threads in (1, 8):
        messages, size, elapsed = run(host.parse, inputs, threads, options.seconds, own)
        python[threads] = messages / elapsed
        print("python parse threads %d: %d messages in %.2f s, %.1f messages/s, %.2f MB/s"
              % (threads, messages, elapsed, messages / elapsed, size / elapsed / 1e6))
    for threads in (1, 8):
        print("acordhost bench / python parse, threads %d: %.2f"
              % (threads, rates[threads] / python[threads]))
    print("python parse threads 8 / threads 1: %.2f" % (python[8] / python[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--metadata", required=True)
    parser.add_argument("--plugin")
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--call", choices=("parse", "fields"), default="parse")
    parser.add_argument("--frames-beside", metavar="ACORDHOST")
    parser.add_argument("--copies", type=int, default=2000)
    parser.add_argument("--bench-beside", metavar="ACORDHOST")
    parser.add_argument("--copies-per-thread", type=int, default=0)
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    host = acord.Host(metadata=options.metadata, plugin=options.plugin)
    inputs = []
    for path in options.files:
        with open(path, "rb") as stream:
            inputs.append(stream.read())
    for data in inputs:
        host.parse(data)  # every file must parse; this also warms the metadata cache
    if options.frames_beside:
        frames_beside(host, options.frames_beside, options.metadata, inputs, options.copies)
        return 0
    if options.bench_beside:
        bench_beside(host, options.bench_beside, inputs, options)
        return 0
    if options.call == "fields":
        def call(data):
            return host.fields(data, labels=True)
    else:
        call = host.parse
    call(inputs[0])
    for threads in (int(t) for t in options.threads.split(",")):
        messages, size, elapsed = run(call, inputs, threads, options.seconds)
        print("python %s threads %d: %d messages in %.2f s, %.1f messages/s, %.2f MB/s"
              % (options.call, threads, messages, elapsed, messages / elapsed, size / elapsed / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
