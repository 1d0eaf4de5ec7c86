"""The native round2 must equal the interpreter's round(x, 2) for every double."""

import math
import random
import struct

import pytest

selftest = pytest.importorskip("_zellmar_selftest")


def same(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return struct.pack("<d", a) == struct.pack("<d", b)


def mismatches(values):
    got = selftest.round2_many(values)
    return [(x, g, round(x, 2)) for x, g in zip(values, got, strict=True) if not same(g, round(x, 2))]


def bits_anywhere(rng, count):
    # Every sign, exponent and mantissa, subnormals and specials included.
    return [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(count)]


def ties_and_neighbours(count):
    # k/200 is a decimal half cent; its double lies just above, just below or on it.
    out = []
    for k in range(-count, count):
        x = k / 200
        out += [x, math.nextafter(x, math.inf), math.nextafter(x, -math.inf)]
    return out


def cents_nearby(rng, count):
    # n/100 give or take a few ulps: where amounts live.
    out = []
    for _ in range(count):
        x = rng.randrange(-10**9, 10**9) / 100
        for _ in range(rng.randrange(4)):
            x = math.nextafter(x, rng.choice((math.inf, -math.inf)))
        out.append(x)
    return out


def amount_arithmetic(rng, count):
    # The operations a session performs on rounded amounts, rounded by the interpreter.
    out = []
    for _ in range(count):
        balance = round(rng.uniform(-5000, 5000), 2)
        stake = round(6 * rng.choice((0.01, 0.05, 0.1, 0.125, 0.25, 0.5, 1, 2.5, 7)) * rng.randrange(1, 60), 2)
        out += [balance - stake, stake / 6, balance + 9 * round(stake / 6, 2), (rng.randrange(1, 400) * 6) * 0.0125]
    return out


def magnitudes(rng, count):
    return [rng.choice((-1, 1)) * rng.random() * 10.0 ** rng.randrange(-320, 309) for _ in range(count)]


SPECIAL = [0.0, -0.0, math.inf, -math.inf, math.nan, 0.125, 0.375, 2.675, -2.675, 1.005, 0.005, -0.005,
           -0.004, 5e-324, -5e-324, 2.0**52, 2.0**52 + 1, 2.0**51 + 0.5, 2.0**50 - 0.25, 1.7976931348623157e308,
           0.015, 0.025, 0.035, 1e-3, 99.995, 2.0**53, -(2.0**50) + 0.005]


@pytest.mark.parametrize("family,values", [
    ("special", lambda rng: SPECIAL),
    ("bits", lambda rng: bits_anywhere(rng, 300_000)),
    ("ties", lambda rng: ties_and_neighbours(50_000)),
    ("cents", lambda rng: cents_nearby(rng, 300_000)),
    ("arithmetic", lambda rng: amount_arithmetic(rng, 75_000)),
    ("magnitudes", lambda rng: magnitudes(rng, 100_000)),
], ids=lambda v: v if isinstance(v, str) else "")
def test_round2_equals_interpreter_round(family, values):
    assert mismatches(values(random.Random(family))) == []
