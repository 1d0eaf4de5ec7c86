"""Plain-Python rendering of the Zellmar V2 strategy module.

The oracle that the native ``Zellmar_V2`` is tested against and the slow side of
the benchmarks: same parameter lists, same host calls in the same order, same
pauses, texts and results. Every host or standard module is looked up through
this module's globals at the moment of use, and the callables reach each other
the same way, so a test may rebind any of them.

It is written from the rules. Where the native module deliberately goes
further than the rules say, the plain code does the same and a comment
beginning "Native difference:" says what and why.
"""

import json
import os
import random
import time
from datetime import datetime

import Live_Graph
import Velotto

DISPLAY_NAME = "Zellmar V2"
FROM_ADDR = "zellmar-v2@localhost"
CORNERS = (2, 7, 14, 20, 26, 31)
# The four numbers n, n+1, n+3, n+4 of every corner, in corner order.
WINNING_NUMBERS = (2, 3, 5, 6, 7, 8, 10, 11, 14, 15, 17, 18,
                   20, 21, 23, 24, 26, 27, 29, 30, 31, 32, 34, 35)


def _amount(x):
    # Amounts are computed as doubles, integers included; text is no amount
    # (float() alone would parse it). Native difference: the refusal's text is
    # that of the interpreter's float conversion of an argument.
    if isinstance(x, (str, bytes, bytearray)):
        raise TypeError(f"must be real number, not {type(x).__name__}")
    return float(x)


def _round2(x):
    return round(x, 2)


def _stake(unit):
    # Native difference: the rules leave a stake that rounds below a cent open;
    # such a session would never move its balance and so never end, so the
    # base unit is refused before anything else is read.
    stake = _round2(6 * unit)
    if not stake >= 0.01:
        raise ValueError(f"base_unit gives a stake of {stake!r} per spin; at least 0.01 is needed")
    return stake


def read_data_from_file(file_path):
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path) as file:
        return json.load(file)


def process_data(data):
    return data.get("wait")


def _run_update(numbers, result):
    if result in WINNING_NUMBERS:
        return []
    return [*numbers, result]


def scan_n_numbers(casino, table, currency, balance, initial_balance, version, scan_times, just_start):
    numbers = []
    Velotto.save_last_results(casino, table)
    while True:
        Velotto.can_I_bet(casino, table)
        difference = Velotto.is_there_a_difference(casino, table)
        if casino == "Stake_us" and difference:
            Velotto.save_last_results(casino, table)

        if just_start == True and casino != "Stake_us":  # noqa: E712 - 1 counts as set
            # The latest spins count only if all of them are uncovered.
            for i in range(1, scan_times + 1):
                result = Velotto.result_check(casino, table, i)
                if result in WINNING_NUMBERS:
                    numbers = []
                    break
                numbers = [*numbers, result]
            just_start = False
        elif casino == "Stake_us":
            # This table's history is followed only through its change signal.
            if just_start == True:  # noqa: E712
                result = Velotto.result_check(casino, table, 1)
                numbers = _run_update(numbers, result)
                just_start = False
            elif difference:
                result = Velotto.result_check(casino, table, 1)
                numbers = _run_update(numbers, result)
        else:
            result = Velotto.result_check(casino, table, 1)
            numbers = _run_update(numbers, result)

        if len(numbers) == scan_times:
            return None

        if casino != "Stake_us":
            # Dummy bet: the table wants activity while we only watch.
            base_units_available = Velotto.get_base_units(casino, table, currency)
            Velotto.click_at_base_unit(casino, table, currency, min(base_units_available),
                                       balance, initial_balance, version)
            Velotto.click_on_black(casino, table)
            time.sleep(0.1)
            Velotto.click_at_undo(casino, table, balance, initial_balance)
        Velotto.bet_time_closed(casino, table)


def _repeat(casino, table, initial_balance, version):
    Velotto.click_at_repeat(casino, table, initial_balance, version)
    time.sleep(0.05)


def _lay_on_corners(casino, table, currency, amount, balance, initial_balance, version):
    unit_counts_dict = Velotto.find_best_combination(casino, table, currency, amount, version)
    # The chip is selected anew on every corner; a corner is finished before the next.
    for square in CORNERS:
        for base_unit_1, count in unit_counts_dict.items():
            Velotto.click_at_base_unit(casino, table, currency, base_unit_1, balance, initial_balance, version)
            for _ in range(count):
                Velotto.click_on_square(casino, table, square)
                time.sleep(0.01)


def _hand_over_scan_count():
    folder = os.path.join(os.getenv("APPDATA"), "Quorlane_Roulette")
    os.makedirs(folder, exist_ok=True)
    file_path = os.path.join(folder, "form_data.txt")
    data = read_data_from_file(file_path)
    # Emptied even when it held data: a hand-over is consumed exactly once.
    open(file_path, "w").close()
    while data is None:
        try:
            data = read_data_from_file(file_path)
        except (json.JSONDecodeError, UnicodeDecodeError):
            data = None  # the host is still writing it
    value = process_data(data)
    if value == False or value == " " or value == "" or value == None:  # noqa: E711,E712
        return 0
    return int(value)


def Zellmar_V2_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss,
                        number, to_addr, version, liveStats):
    # base_unit itself stays as passed: the record and the report carry it unchanged.
    unit = _amount(base_unit)
    bet_amount = _stake(unit)

    if number == 0:
        number = _hand_over_scan_count()

    start = time.time()
    initial_balance = _round2(_amount(initial_balance))
    last_balance = initial_balance
    balance = initial_balance
    max_loss = _round2(_amount(max_loss))
    goal = _round2(_amount(goal))
    max_corner = Velotto.max_bets(casino, table)[3]
    level = 1
    should_I_repeat = False
    repeat_after_loss = 0
    first_session = 1
    just_start = 1
    spin = 1
    spins = []
    balances = []
    mute_called = False
    message_told = False
    live_graph = None

    while Velotto.is_light(casino, table):
        if not mute_called:
            Velotto.mute(casino, table)
            mute_called = True
        if not message_told:
            Velotto.speak_message()
            time.sleep(7)
            Velotto.speak_message()
            message_told = True

    if liveStats:
        live_graph = Live_Graph.LiveGraph("Live Stats", DISPLAY_NAME, "assets/Velotto_logo.ico", initial_balance)
        live_graph.update_graph(DISPLAY_NAME, [0], [initial_balance], 0)
        live_graph.keep_alive()

    while (balance >= initial_balance - max_loss + _round2(bet_amount)
           and balance < initial_balance + goal
           and _round2(bet_amount / 6) <= max_corner):
        if Velotto.can_I_bet(casino, table):
            spins.append(spin - 1)
            balances.append(balance)
            if just_start != 1 and liveStats:
                live_graph.update_graph(DISPLAY_NAME, spins, balances, _round2(bet_amount))
                live_graph.keep_alive()
            if number > 0 and first_session == 1:
                scan_n_numbers(casino, table, currency, balance, initial_balance, version, number, just_start)
                first_session = 0

            if level == 1:
                if should_I_repeat:
                    _repeat(casino, table, initial_balance, version)
                elif repeat_after_loss == 1:
                    _repeat(casino, table, initial_balance, version)
                    repeat_after_loss = 0
                else:
                    _lay_on_corners(casino, table, currency, _round2(bet_amount / 6),
                                    balance, initial_balance, version)
            elif repeat_after_loss == 1:
                _repeat(casino, table, initial_balance, version)
                repeat_after_loss = 0
            else:
                # The previous bet is one unit a corner short of this level's.
                _repeat(casino, table, initial_balance, version)
                _lay_on_corners(casino, table, currency, _round2(unit), balance, initial_balance, version)

            balance = _round2(balance - _round2(bet_amount))
            time.sleep(1)
            just_start = 0
            if Velotto.bet_time_closed(casino, table) and Velotto.can_I_bet(casino, table):
                spin = spin + 1
                result = Velotto.result_check(casino, table, 1)
                if result in WINNING_NUMBERS:
                    balance = _round2(balance + 9 * _round2(bet_amount / 6))
                    repeat_after_loss = 0
                    if balance >= _round2(last_balance):
                        last_balance = _round2(balance)
                        level = 1
                        first_session = 1
                        should_I_repeat = bet_amount == _round2(6 * unit)
                        bet_amount = _round2(6 * unit)
                    else:
                        level = level + 1
                        bet_amount = _round2((level * 6) * unit)
                else:
                    repeat_after_loss = 1
        else:
            # Window shut: nothing was laid, so nothing is booked and no result read.
            time.sleep(1)
            just_start = 0
            Velotto.bet_time_closed(casino, table)

    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        live_graph.update_graph(DISPLAY_NAME, spins, balances, 0)
        live_graph.keep_alive()

    if balance >= initial_balance + goal:
        result = "Won"
    elif balance < initial_balance - max_loss + _round2(bet_amount) and balance != initial_balance:
        result = "Lost"
    elif _round2(bet_amount / 6) > max_corner:
        result = "Table Limit"
    else:
        result = "Tied"

    end = time.time()
    total_time = Velotto.format_time(int(end - start))
    current_date = datetime.now()
    formatted_date = current_date.strftime("%d/%m/%Y")
    Velotto.save_balance(spins)
    Velotto.save_balance(balances)
    Velotto.save_data([formatted_date, casino, DISPLAY_NAME, base_unit, initial_balance, goal,
                       balance, result, total_time])
    Velotto.send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance,
                       goal, total_time, DISPLAY_NAME, from_addr=FROM_ADDR)
    if liveStats:
        live_graph.run()
    return None


def Zellmar_V2_Simulator(base_unit, initial_balance, goal, max_loss):
    unit = _amount(base_unit)
    _stake(unit)
    initial_balance = _round2(_amount(initial_balance))
    balance = initial_balance
    last_balance = initial_balance
    max_loss = _round2(_amount(max_loss))
    goal = _round2(_amount(goal))
    level = 1
    bet_amount = _round2(6 * unit)

    while balance >= (initial_balance - max_loss) + bet_amount and balance < initial_balance + goal:
        balance = _round2(balance - bet_amount)
        result = random.randint(0, 36)
        if result in WINNING_NUMBERS:
            balance = _round2(balance + 9 * _round2(bet_amount / 6))
            if balance >= _round2(last_balance):
                last_balance = _round2(balance)
                level = 1
                bet_amount = _round2(6 * unit)
            else:
                level = level + 1
                bet_amount = _round2((level * 6) * unit)

    return "yes" if balance >= initial_balance + goal else "no"


def Zellmar_V2_Percentage(base_unit, initial_balance, goal, max_loss, username, quiet):
    _stake(_amount(base_unit))
    if not quiet:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 1000
    for _ in range(repetition):
        if Zellmar_V2_Simulator(base_unit, initial_balance, goal, max_loss) == "yes":
            result = result + 1
    return _round2(result * 100 / repetition)


def Zellmar_V2_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss, username):
    print("Please wait while calculating the optimal base unit ...")
    percentages = []
    base_units = Velotto.get_base_units(casino, table, currency)
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(Zellmar_V2_Percentage(base_unit, initial_balance, goal, max_loss, username, True))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return (base_units[index], max_percentage)
