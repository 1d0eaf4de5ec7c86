"""The exact chain's queue policy, driven step by step without threads: which
task a thread takes, what a swept series makes sweepable, the combine's order
and the bound on results held while the combine waits."""

import pytest

selftest = pytest.importorskip("_zellmar_selftest")

# Each row: the chains' weights, the thread cap, and (step, what it gives): a
# task picked as (kind, chain, high) or None, True when a sweep makes its
# combine due. "swept"/"combined" name the n-th task picked (counting from 0).
IN_ORDER = [
    (("pick", 0), ("whole", 0, 0)),
    (("spread", 0, 10, 30, [10, 12]), None),
    (("pick", 1), ("sweep", 0, 10)),
    (("pick", 2), ("sweep", 0, 12)),
    (("swept", 2, True, [3]), False),  # above the high the combine takes next: held
    (("pick", 3), ("sweep", 0, 15)),    # the high it reaches
    (("swept", 1, True, [2]), True),    # 12 again: not swept twice
    (("started",), None),
    (("pick", 0), None),                # the calling thread combines only while it is alone
    (("pick", 1), ("combine", 0, 10)),
    (("combined", 5, 12), None),
    (("pick", 2), None),                # the combine stays on the thread that took it
    (("pick", 1), ("combine", 0, 12)),  # held, taken once the combine is there
    (("combined", 7, 15), None),
    (("pick", 1), None),                # 15 is still being swept
    (("swept", 3, True, []), True),
    (("pick", 1), ("combine", 0, 15)),
    (("combined", 9, None), None),
    (("pick", 0), None),
]

STOPPED = [
    (("pick", 0), ("whole", 0, 0)),
    (("spread", 0, 10, 30, [10]), None),
    (("pick", 1), ("sweep", 0, 10)),
    (("swept", 1, False, [5]), False),  # stopped: reaches nothing, holds nothing
    (("pick", 1), None),
]

# Three threads: three sweeps at once, and no more than eight results held
# while the combine waits for the lowest high (10), which is then combined.
HELD = [
    (("pick", 0), ("whole", 0, 0)),
    (("spread", 0, 10, 40, list(range(10, 30))), None),
    (("pick", 1), ("sweep", 0, 10)),
    (("pick", 2), ("sweep", 0, 11)),
    (("pick", 3), ("sweep", 0, 12)),
    (("pick", 4), None),
    *[row for n, high in ((2, 13), (3, 14), (5, 15), (6, 16), (7, 17))
      for row in ((("swept", n, True, []), False), (("pick", 2), ("sweep", 0, high)))],
    (("swept", 8, True, []), False),
    (("pick", 2), None),
    (("swept", 1, True, []), True),
    (("pick", 0), ("combine", 0, 10)),  # alone, the calling thread combines
]

LARGEST_FIRST = [
    (("pick", 0), ("whole", 1, 0)),
    (("pick", 0), ("whole", 2, 0)),
    (("pick", 0), ("whole", 0, 0)),
    (("pick", 0), None),
]

# Four threads running and a combine as dear as a sweep: the thread that
# combines does nothing else, and a thread beyond those the combine keeps busy
# (4) takes only the high the combine waits for.
DEDICATED = [
    (("started",), None), (("started",), None), (("started",), None),
    (("timed", 1_000_000, 1_000_000), None),
    (("pick", 0), ("whole", 0, 0)),
    (("spread", 0, 10, 40, [10, 11, 12, 13]), None),
    (("pick", 1), ("sweep", 0, 10)),
    (("swept", 1, True, []), True),
    (("pick", 2), ("combine", 0, 10)),  # before any sweep
    (("combined", 2, 11), None),
    (("pick", 2), None),                # sweeps are there, but it keeps to the combine
    (("pick", 4), ("sweep", 0, 11)),
    (("pick", 4), None),
    (("pick", 3), ("sweep", 0, 12)),
]


# The same with room for more sweeps at once than the combine takes in (twice
# as many, and three spare): no thread is parked or kept to the combine, and
# every one sweeps.
ROOMY = DEDICATED[:7] + [
    (("pick", 2), ("sweep", 0, 11)),
    (("pick", 4), ("sweep", 0, 12)),
    (("pick", 3), ("sweep", 0, 13)),
]


@pytest.mark.parametrize(
    "weights, cap, script",
    [
        pytest.param([1], 4, IN_ORDER, id="combined-in-rising-order"),
        pytest.param([1], 4, STOPPED, id="a-stopped-sweep-publishes-nothing"),
        pytest.param([1], 3, HELD, id="results-held-are-bounded"),
        pytest.param([1, 5, 3], 1, LARGEST_FIRST, id="largest-chain-first"),
        pytest.param([1], 8, DEDICATED, id="combine-kept-on-one-thread"),
    ],
)
def test_the_policy_takes_tasks_in_its_order(weights, cap, script):
    got = selftest.queue_policy(weights, cap, [step for step, _ in script])
    assert [given for given, _demand in got] == [expected for _, expected in script]


def test_a_wider_margin_leaves_no_thread_idle():
    got = selftest.queue_policy([1], 8, [step for step, _ in ROOMY], 2.0, 3)
    assert [given for given, _demand in got] == [expected for _, expected in ROOMY]


def test_a_task_ends_once():
    with pytest.raises(IndexError, match="no such task running"):
        selftest.queue_policy([1], 2, [("pick", 0), ("spread", 0, 10, 30, [10]), ("pick", 1),
                                       ("swept", 2, True, []), ("swept", 2, True, [])])


def test_demand_counts_each_sweepable_high_once():
    got = selftest.queue_policy([1, 1], 2, [("pick", 0), ("spread", 0, 10, 30, [10, 11]), ("pick", 1),
                                            ("swept", 1, True, [1, 2, 2])])
    # One chain waiting, then 10 and 11 sweepable, 10 taken; 11 reached again, 12 once.
    assert [demand for _, demand in got] == [1, 3, 2, 3]
