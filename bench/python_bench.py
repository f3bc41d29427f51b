#!/usr/bin/python3
"""Messages per second from Python: acord.Host.parse on 1 and 8 threads (one Host shared by
the threads), trees made into dicts as Python callers get them.

    bench/python_bench.py --metadata DIR [--threads 1,8] [--seconds 2] [--call fields] FILE...

Each thread parses the files' bytes round-robin until the time is up; a message counts when
its tree has been returned. bench/python.sh runs this beside `acordhost bench` on the same
files and metadata. --call fields measures Host.fields (the fields view, with labels) instead.
"""

import argparse
import sys
import threading
import time

import acord


def run(call, inputs, threads, seconds):
    counts = [0] * threads
    sizes = [0] * threads
    start = threading.Barrier(threads + 1)
    deadline = [0.0]

    def work(slot):
        start.wait()
        k = slot
        messages = size = 0
        while time.perf_counter() < deadline[0]:
            data = inputs[k % len(inputs)]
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--metadata", required=True)
    parser.add_argument("--plugin")
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--call", choices=("parse", "fields"), default="parse")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()
    host = acord.Host(metadata=options.metadata, plugin=options.plugin)
    inputs = []
    for path in options.files:
        with open(path, "rb") as stream:
            inputs.append(stream.read())
    for data in inputs:
        host.parse(data)  # every file must parse; this also warms the metadata cache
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
