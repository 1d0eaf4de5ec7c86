"""Stand-in for the host module ``Velotto``: its operations, played on a simulated table.

Every operation is a module-level function with the host's positional
arguments; it records the call on the current table and plays it there.
``configure(...)`` opens a fresh table (see ``velotto_sim.Table`` for the
options); ``Velotto.table`` and ``Velotto.clock`` are the current ones.
"""

import velotto_sim as _sim


def configure(**options):
    """Open a new table with these options and make it the current one; returns it."""
    return _sim.open_table(**options)


def __getattr__(name):
    # Looked up at each use so they follow configure().
    if name == "table":
        return _sim.current_table()
    if name == "clock":
        return _sim.current_table().clock
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _play(name, args):
    t = _sim.current_table()
    t.calls.append((name, args))
    return t


def max_bets(casino, table):
    return _play("max_bets", (casino, table)).max_bets()


def is_light(casino, table):
    return _play("is_light", (casino, table)).is_light()


def mute(casino, table):
    _play("mute", (casino, table)).muted = True


def speak_message():
    _play("speak_message", ()).spoken += 1


def can_I_bet(casino, table):
    return _play("can_I_bet", (casino, table)).can_I_bet()


def bet_time_closed(casino, table):
    return _play("bet_time_closed", (casino, table)).bet_time_closed()


def result_check(casino, table, position):
    return _play("result_check", (casino, table, position)).result_check(position)


def save_last_results(casino, table):
    _play("save_last_results", (casino, table)).save_last_results()


def is_there_a_difference(casino, table):
    return _play("is_there_a_difference", (casino, table)).is_there_a_difference()


def get_base_units(casino, table, currency):
    return list(_play("get_base_units", (casino, table, currency)).chips)


def click_at_base_unit(casino, table, currency, base_unit, balance, initial_balance, version):
    args = (casino, table, currency, base_unit, balance, initial_balance, version)
    _play("click_at_base_unit", args).click_at_base_unit(base_unit)


def click_on_square(casino, table, square):
    _play("click_on_square", (casino, table, square)).click_on_square(square)


def click_on_black(casino, table):
    _play("click_on_black", (casino, table)).click_on_black()


def click_at_undo(casino, table, balance, initial_balance):
    _play("click_at_undo", (casino, table, balance, initial_balance)).click_at_undo()


def click_at_repeat(casino, table, initial_balance, version):
    _play("click_at_repeat", (casino, table, initial_balance, version)).click_at_repeat()


def find_best_combination(casino, table, currency, amount, version):
    args = (casino, table, currency, amount, version)
    return _play("find_best_combination", args).find_best_combination(amount)


def format_time(seconds):
    return _sim.format_duration(seconds)


def save_balance(values):
    _play("save_balance", (values,)).save_balance(values)


def save_data(values):
    _play("save_data", (values,)).save_data(values)


def send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance,
               goal, duration, strategy_name, *, from_addr=_sim.HOST_SENDER):
    args = (casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance,
            goal, duration, strategy_name)
    t = _play("send_email", (*args, ("from_addr", from_addr)))
    return t.send_email(*args, from_addr=from_addr)
