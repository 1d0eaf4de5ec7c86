"""The one JSON form of every result: its dataclass through dataclasses.asdict,
with one default for the values JSON has no type of its own for."""

import dataclasses
import json
from collections.abc import Mapping
from fractions import Fraction
from typing import Any


def default(value: object) -> Any:
    """A fraction as its text; a mapping as an object when its keys are texts, otherwise as
    [key, value] pairs (an object would turn balances and levels into texts); a byte seed as its repr."""
    if isinstance(value, Fraction):
        return str(value)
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
