"""The one JSON form of every result: its dataclass through dataclasses.asdict,
with one default for the values JSON has no type of its own for."""

import dataclasses
import json
from collections.abc import Mapping
from fractions import Fraction
from typing import Any

# The interpreter refuses to turn an int of more than sys.get_int_max_str_digits() digits into text
# (at least 640, 4300 by default). The host shares the interpreter, so its limit is left alone: a
# long number is written in pieces of at most this many digits instead.
PIECE_DIGITS = 600


def integer_text(n: int) -> str:
    """An int in decimal, whatever its length and the interpreter's limit on int-to-text conversion."""
    if n < 0:
        return "-" + integer_text(-n)
    # 1993 bits hold at most 600 decimal digits.
    if n.bit_length() <= 1993:
        return str(n)
    half = max(PIECE_DIGITS, int(n.bit_length() * 0.30103) // 2)
    high, low = divmod(n, 10**half)
    return integer_text(high) + integer_text(low).rjust(half, "0")


def fraction_text(f: Fraction) -> str:
    """A fraction as str() writes it ("n/d", or "n" when whole), at any length."""
    text = integer_text(f.numerator)
    return text if f.denominator == 1 else f"{text}/{integer_text(f.denominator)}"


def default(value: object) -> Any:
    """A fraction as its text; a mapping as an object when its keys are texts, otherwise as
    [key, value] pairs (an object would turn balances and levels into texts); a byte seed as its repr."""
    if isinstance(value, Fraction):
        return fraction_text(value)
    if isinstance(value, Mapping):
        if all(isinstance(key, str) for key in value):
            return dict(value)
        return [[key, item] for key, item in value.items()]
    if isinstance(value, bytes | bytearray):
        return repr(value)
    raise TypeError(f"no JSON form for {type(value).__name__}")


def plain(result: Any) -> dict[str, Any]:
    """A result dataclass as plain JSON values (dicts, lists, texts, numbers)."""
    return json.loads(json.dumps(dataclasses.asdict(result), default=default))
