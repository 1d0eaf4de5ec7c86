"""The chance of the goal as an exact fraction, for small chains.

The same pass as the native chain, over the same cent ladder, in rational
arithmetic and without pruning: series by rising high; within one, levels
rising and balances falling; a win landing exactly on the high is the one
return, summed as a geometric series.
"""

import heapq
from fractions import Fraction
from typing import Any

WIN = Fraction(24, 37)
LOSS = Fraction(13, 37)


def goal_probability(ladder: dict[str, Any], max_states: int,
                     state: tuple[int, int, int] | None = None) -> Fraction | None:
    """P(goal) as a Fraction, or None when more than max_states states are visited.

    ladder: the dict of _exact.ladder(): start, goal (cents), rungs [(stake, payout, floor), ...].
    state: (balance, level, last high) in cents where the session stands; None for its start.
    """
    start, goal, rungs = ladder["start"], ladder["goal"], ladder["rungs"]
    balance, level, last_high = (start, 1, start) if state is None else state
    if balance >= goal:
        return Fraction(1)
    if level > len(rungs) or balance < rungs[level - 1][2]:
        return Fraction(0)
    states = 0

    def series(high, entry, first_level, returns):
        """(to goal, back to the high, {higher high: mass}) per unit entering at (entry, first_level)."""
        nonlocal states
        to_goal = back = Fraction(0)
        onward = {}
        layer = {entry: Fraction(1)}
        for level, (stake, payout, floor) in enumerate(rungs[first_level - 1:], start=first_level):
            if not layer:
                break
            next_floor = rungs[level][2] if level < len(rungs) else None
            next_layer = {}
            # Losses only lower the balance: take the highest balance first.
            order = [-b for b in layer]
            heapq.heapify(order)
            while order:
                balance = -heapq.heappop(order)
                mass = layer.pop(balance)
                states += 1
                if states > max_states:
                    return None
                lower = balance - stake
                if lower >= floor:
                    if lower not in layer:
                        layer[lower] = Fraction(0)
                        heapq.heappush(order, -lower)
                    layer[lower] += mass * LOSS
                after = lower + payout
                won = mass * WIN
                if after >= goal:
                    to_goal += won
                elif after == high and returns:
                    back += won
                elif after >= high:
                    onward[after] = onward.get(after, Fraction(0)) + won
                elif next_floor is not None and after >= next_floor:
                    next_layer[after] = next_layer.get(after, Fraction(0)) + won
            layer = next_layer
        return to_goal, back, onward

    reached = Fraction(0)
    pending, highs = {}, []

    def send(onward, visits):
        for after, mass in onward.items():
            if after not in pending:
                pending[after] = Fraction(0)
                heapq.heappush(highs, after)
            pending[after] += visits * mass

    if balance == last_high and level == 1:
        send({balance: Fraction(1)}, Fraction(1))
    else:
        # Taken up mid-series: a win at or above the last high starts that high's series.
        swept = series(last_high, balance, level, returns=False)
        if swept is None:
            return None
        reached, _, onward = swept
        send(onward, Fraction(1))
    while highs:
        high = heapq.heappop(highs)
        entering = pending.pop(high)
        swept = series(high, high, 1, returns=True)
        if swept is None:
            return None
        to_goal, back, onward = swept
        visits = entering / (1 - back)
        reached += visits * to_goal
        send(onward, visits)
    return reached
