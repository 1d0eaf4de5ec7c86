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


def goal_probability(ladder: dict[str, Any], max_states: int) -> Fraction | None:
    """P(goal) as a Fraction, or None when more than max_states states are visited.

    ladder: the dict of _exact.ladder(): start, goal (cents), rungs [(stake, payout, floor), ...].
    """
    start, goal, rungs = ladder["start"], ladder["goal"], ladder["rungs"]
    if start >= goal:
        return Fraction(1)
    if not rungs or start < rungs[0][2]:
        return Fraction(0)
    pending = {start: Fraction(1)}
    highs = [start]
    reached = Fraction(0)
    states = 0
    while highs:
        high = heapq.heappop(highs)
        entering = pending.pop(high)
        to_goal = back = Fraction(0)
        onward = {}
        layer = {high: Fraction(1)}
        for level, (stake, payout, floor) in enumerate(rungs, start=1):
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
                elif after == high:
                    back += won
                elif after > high:
                    onward[after] = onward.get(after, Fraction(0)) + won
                elif next_floor is not None and after >= next_floor:
                    next_layer[after] = next_layer.get(after, Fraction(0)) + won
            layer = next_layer
        visits = entering / (1 - back)
        reached += visits * to_goal
        for after, mass in onward.items():
            if after not in pending:
                pending[after] = Fraction(0)
                heapq.heappush(highs, after)
            pending[after] += visits * mass
    return reached
