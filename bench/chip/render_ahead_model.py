#!/usr/bin/env python3
"""A cost model of how far Engine renders ahead for Clock.

Replays each register stream's runs of samples between writes the chip
decodes, renders ahead by a policy, and prices the result: every sample
rendered (in vain too) at the kernel's cost, a fixed cost per span of the
kernel (spans end at the timers' multiples of 64), per copy of the core, and
per rewind. It ranks policies; it does not predict nanoseconds. The
constants below were measured on the development machine:
`bench_chip --benchmark_filter=BM_EngineSpans/v11` rendering in fixed chunks
(the span cost), `perf record` of `BM_Vector/v11` (the copy and the rewind).

    bench/chip/render_ahead_model.py tests/data/opl3-vectors/v*.txt
"""
import sys

KERNEL = 21.0  # ns per sample rendered
SPAN = 20.0  # ns per kernel span
COPY = 10.0  # ns per copy of the core before a render ahead
REWIND = 130.0  # ns per rewind, besides the replay
REPLAY = 1.5  # ns per sample replayed

OPERATOR_AT = [0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1,
               12, 13, 14, 15, 16, 17] + [-1] * 10


def decodes(reg):
    """Whether the chip decodes a write to `reg` (0x000-0x1FF)."""
    bank, r = (reg >> 8) & 1, reg & 0xFF
    if 0x20 <= r < 0xA0 or r >= 0xE0:
        return OPERATOR_AT[r & 0x1F] >= 0
    if r in (0xBD, 0x08):
        return bank == 0
    if 0xA0 <= r < 0xD0:
        return (r & 0x0F) < 9
    return bank == 1 and r in (0x04, 0x05)


def runs_of(path):
    """The runs of samples between decoded writes of a stream file."""
    runs, run = [], 0
    with open(path) as stream:
        for line in stream:
            words = line.split()
            if words and words[0] == 'w' and decodes(int(words[1], 16)) and run:
                runs.append(run)
                run = 0
            elif words and words[0] == 's':
                run += int(words[1])
    return runs + [run] if run else runs


def spans(timer, count):
    """How many kernel spans a render of `count` from `timer` takes."""
    n = 0
    while count > 0:
        span = min(count, 64 - (timer & 63))
        timer, count, n = timer + span, count - span, n + 1
    return n


def cost_per_sample(runs, policy):
    """The model's ns per sample handed out."""
    cost, timer, last = 0.0, 0, 0
    for run in runs:
        done = 0
        while done < run:
            ahead = policy(done, last, timer)
            cost += KERNEL * ahead + SPAN * spans(timer, ahead) + (COPY if ahead > 1 else 0)
            used = min(ahead, run - done)
            if used < ahead:
                cost += REWIND + REPLAY * used
            timer, done = timer + used, done + used
        last = run
    return cost / sum(runs)


def policy(most, long_run, most_long, very_long_run, most_very_long, cut=16):
    """Engine's rule: to the end of a run as long as the last, else as far
    again as this run has come, capped by the last run's length; after long
    runs each render ends where the kernel's span ends if that leaves `cut`."""
    def ahead(done, last, timer):
        cap = most_very_long if last >= very_long_run else most_long if last >= long_run else most
        n = max(1, min(cap, last - done if last > done else done))
        if last >= long_run and min(n, 64 - (timer & 63)) >= cut:
            n = min(n, 64 - (timer & 63))
        return n
    return ahead


def main(paths):
    streams = [(path.rsplit('/', 1)[-1], runs_of(path)) for path in paths]
    policies = [('24, 64 after 256', policy(24, 256, 64, 256, 64)),
                ('24, 36 after 256, 64 after 1024', policy(24, 256, 36, 1024, 64))]
    policies += [('24, %d after 256' % most_long, policy(24, 256, most_long, 256, most_long))
                 for most_long in (24, 32, 40, 48)]
    print('%-34s' % 'policy' + ''.join('%20s' % name for name, _ in streams))
    for name, rule in policies:
        print('%-34s' % name + ''.join('%20.2f' % cost_per_sample(runs, rule) for _, runs in streams))


if __name__ == '__main__':
    main(sys.argv[1:])
