"""A progress bar on stderr for work that runs longer than a second."""

import sys
import time
from typing import TextIO


class ProgressBar:
    """Call with the share done (0..1). Nothing is drawn during the first
    second, nor when the stream is not a terminal or enabled is false; close()
    clears the line."""

    def __init__(self, label: str, stream: TextIO | None = None, delay: float = 1.0, width: int = 30,
                 enabled: bool = True) -> None:
        self.label = label
        self.stream = sys.stderr if stream is None else stream
        self.delay = delay
        self.width = width
        self.began = time.monotonic()
        self.drawn_at = None
        isatty = getattr(self.stream, "isatty", None)
        self.enabled = enabled and bool(isatty and isatty())

    def __call__(self, share: float) -> None:
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.began < self.delay or (self.drawn_at is not None and now - self.drawn_at < 0.1):
            return
        self.drawn_at = now
        share = min(max(share, 0.0), 1.0)
        filled = round(share * self.width)
        self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (self.width - filled)}] "
                          f"{100 * share:5.1f}% {now - self.began:6.1f} s")
        self.stream.flush()

    def close(self) -> None:
        if self.drawn_at is not None:
            self.stream.write("\r" + " " * (len(self.label) + self.width + 22) + "\r")
            self.stream.flush()

    def __enter__(self) -> "ProgressBar":
        return self

    def __exit__(self, *exc: object) -> bool:
        self.close()
        return False
