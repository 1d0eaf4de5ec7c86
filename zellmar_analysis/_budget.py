"""What an exact solve may take, checked before it starts: memory and states.

The native forecast bounds a chain's states and its peak bytes from the ladder
alone (measured within a factor of 6 of the states and 8 of the bytes on chains
that are spread over threads). A chain above either budget is refused at once,
with the figures and the way out: an estimate plays such a session in seconds.
"""

import os
import sys

from . import _exact

# The default memory budget: this share of the machine's physical memory. The
# forecast is an upper bound, and the rest is the host's, the interpreter's and
# the system's.
MEMORY_SHARE = 0.5
# Assumed when the system does not tell its physical memory.
FALLBACK_PHYSICAL = 8 * 2**30
# The forecast's states above which a solve would take far too long. About
# 15 billion states a second are swept on 15 cores and 0.15 to 1.5 billion on
# one, and the forecast is 1.5 to 6 times the states carried (6.1 at 1.2e11):
# at this bound a solve takes seconds on 15 cores, minutes on one.
MOST_STATES = 1e12


class ChainTooLarge(ValueError):
    """A chain above the memory or the states budget."""


def physical_memory() -> int:
    """The machine's physical memory in bytes; FALLBACK_PHYSICAL when the system does not say."""
    try:
        if sys.platform == "win32":
            # Imported here: an interpreter may come without ctypes (a frozen host, a trimmed install).
            import ctypes

            class Status(ctypes.Structure):
                _fields_ = [("dwLength", ctypes.c_ulong), ("dwMemoryLoad", ctypes.c_ulong),
                            ("ullTotalPhys", ctypes.c_ulonglong), ("ullAvailPhys", ctypes.c_ulonglong),
                            ("ullTotalPageFile", ctypes.c_ulonglong), ("ullAvailPageFile", ctypes.c_ulonglong),
                            ("ullTotalVirtual", ctypes.c_ulonglong), ("ullAvailVirtual", ctypes.c_ulonglong),
                            ("ullAvailExtendedVirtual", ctypes.c_ulonglong)]

            status = Status()
            status.dwLength = ctypes.sizeof(Status)
            if ctypes.windll.kernel32.GlobalMemoryStatusEx(ctypes.byref(status)) and status.ullTotalPhys > 0:
                return int(status.ullTotalPhys)
        else:
            total = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
            if total > 0:
                return total
    except (ImportError, AttributeError, OSError, ValueError):
        pass
    return FALLBACK_PHYSICAL


def default_memory() -> int:
    """The memory budget when none is given: MEMORY_SHARE of the physical memory."""
    return int(physical_memory() * MEMORY_SHARE)


def size_text(n: float) -> str:
    """Bytes as a person reads them: 1.5 GB, 800 MB (powers of 1000)."""
    for unit, scale in (("TB", 1e12), ("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if n >= scale:
            return f"{n / scale:.3g} {unit}"
    return f"{n:.0f} bytes"


def check(subject: str, cell: tuple, workers: int, memory: float | None, *, corner_limit: float | None,
          balance: float | None = None, level: int | None = 1, last_balance: float | None = None) -> dict[str, float]:
    """The forecast of a chain (base_unit, initial_balance, goal, max_loss) at the corner limit on `workers` threads
    (asked of every caller: the limit cuts the ladder, and a chain is weighed as it is solved);
    refused with ChainTooLarge naming `subject` when it is above the memory budget (None:
    default_memory()) or MOST_STATES. The ladder's own refusals (ValueError) go on as they are."""
    budget = default_memory() if memory is None else memory
    f = _exact.forecast(*cell, balance, level, last_balance, corner_limit, workers)
    if f["bytes"] > budget:
        raise ChainTooLarge(f"{subject}: the exact chain would need up to {size_text(f['bytes'])} of memory "
                            f"({f['states']:.2g} states), above the budget of {size_text(budget)} "
                            f"(memory= or --memory sets it); estimate plays such a session in seconds")
    if f["states"] > MOST_STATES:
        raise ChainTooLarge(f"{subject}: the exact chain would carry up to {f['states']:.2g} states, more than "
                            f"the {MOST_STATES:.0e} an exact solve takes on; estimate plays such a session "
                            "in seconds")
    return f


def check_together(subject: str, forecasts: list[tuple[float, float]], workers: int, memory: float | None) -> None:
    """Refuses chains solved in one queue whose buffers, at once, could pass the memory budget:
    each of `workers` threads may hold a chain of its own, and one chain may be spread over them
    all. `forecasts` holds each chain's (bytes alone, bytes spread) forecast."""
    if len(forecasts) < 2 or workers < 2:
        return
    budget = default_memory() if memory is None else memory
    alone = sorted((a for a, _ in forecasts), reverse=True)
    together = max(s for _, s in forecasts) + sum(alone[: workers - 1])
    if together > budget:
        raise ChainTooLarge(f"{subject}: {min(workers, len(forecasts))} exact chains solved at once on {workers} "
                            f"threads would need up to {size_text(together)} of memory, above the budget of "
                            f"{size_text(budget)} (memory= or --memory sets it; fewer threads hold fewer chains "
                            "at once); estimate plays such sessions in seconds")


def workers(threads: int, cores: int) -> int:
    """The threads that sweep at once: no more than the cores."""
    return max(1, min(threads, cores))


UNITS = {"": 1, "K": 1e3, "M": 1e6, "G": 1e9, "T": 1e12}


def parse_size(text: str) -> float:
    """An amount of memory as typed: bytes, or a number with k, M, G or T (powers of 1000), a B optional:
    "8G", "500MB", "2.5e9". ValueError for anything else."""
    t = text.strip().upper()
    if t.endswith("B"):
        t = t[:-1]
    unit = t[-1:] if t[-1:] in UNITS and t[-1:] else ""
    try:
        number = float(t[: len(t) - len(unit)])
    except ValueError:
        raise ValueError(f"not an amount of memory: {text!r} (say 8G, 500M or a number of bytes)") from None
    return number * UNITS[unit]
