"""The four session amounts are refused in one order wherever a session is prepared.

The simulator (both renderings), the exact chain and the native estimate read
base_unit first, refuse a stake below a cent before anything else, then read
initial_balance, max_loss and goal, as the simulator's preparation rounds them.
Two unreadable amounts of different types show which one was read first.
"""

import pytest

import zellmar_analysis as za

PREPARERS = {
    "plain-simulator": lambda request: request.getfixturevalue("plain").Zellmar_V2_Simulator,
    "native-simulator": lambda request: request.getfixturevalue("native").Zellmar_V2_Simulator,
    "exact": lambda request: za.exact,
    "estimate": lambda request: lambda *amounts: za.estimate(*amounts, sessions=10, seed=1),
}


@pytest.mark.parametrize("amounts, error, refused", [
    pytest.param((1, 100, "ten", b"50"), TypeError, "bytes", id="max-loss-before-goal"),
    pytest.param((1, b"100", 10, "fifty"), TypeError, "bytes", id="initial-balance-before-max-loss"),
    pytest.param((1, b"100", "ten", 50), TypeError, "bytes", id="initial-balance-before-goal"),
    pytest.param((b"1", "100", 10, 50), TypeError, "bytes", id="base-unit-first"),
    pytest.param((0, "100", "ten", "fifty"), ValueError, "at least 0.01 is needed", id="stake-check-before-the-rest"),
])
@pytest.mark.parametrize("preparer", PREPARERS)
def test_amounts_are_refused_in_one_order(request, preparer, amounts, error, refused):
    prepare = PREPARERS[preparer](request)
    with pytest.raises(error, match=refused):
        prepare(*amounts)


@pytest.mark.parametrize("base_unit, shown", [(0, "0.0"), (0.0008, "0.0"), (-1, "-6.0"), (float("nan"), "nan")])
@pytest.mark.parametrize("preparer", PREPARERS)
def test_a_stake_below_a_cent_names_it(request, preparer, base_unit, shown):
    with pytest.raises(ValueError) as refused:
        PREPARERS[preparer](request)(base_unit, 100, 10, 50)
    assert str(refused.value) == f"base_unit gives a stake of {shown} per spin; at least 0.01 is needed"
