"""Expected call sequences of a live session, built the way a reader states them."""

from fakes import CASINO, CURRENCY, TABLE, VERSION, call

CORNERS = (2, 7, 14, 20, 26, 31)
INITIAL = 100.0


class StopSession(Exception):
    """Scripted into a host answer to end a session that would otherwise go on."""


def repeat():
    return [call("click_at_repeat", CASINO, TABLE, INITIAL, VERSION), call("sleep", 0.05)]


def lay(amount, balance, chips=None):
    chips = {amount: 1} if chips is None else chips
    calls = [call("find_best_combination", CASINO, TABLE, CURRENCY, amount, VERSION)]
    for square in CORNERS:
        for chip, count in chips.items():
            calls.append(call("click_at_base_unit", CASINO, TABLE, CURRENCY, chip, balance, INITIAL, VERSION))
            calls += [call("click_on_square", CASINO, TABLE, square), call("sleep", 0.01)] * count
    return calls


def layings(log):
    """Per pass, the calls after the window question (and scan, chart point) up to the 1 s pause."""
    passes, current = [], None
    for entry in log:
        if entry[0] in ("can_I_bet", "scan_n_numbers", "update_graph", "keep_alive"):
            current = []
        elif entry == call("sleep", 1):
            passes.append(current)
            current = None
        elif current is not None:
            current.append(entry)
    return passes
