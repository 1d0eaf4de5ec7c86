"""What the host's interpreter writes and raises for a page, shared by the
installer's edit and install-run tests."""

import os


def platform(text):
    """What a rewrite writes for `text`: the platform's line separator, UTF-8
    (every fixture is ASCII, so the default encoding does not matter)."""
    return text.replace("\n", os.linesep).encode()


def read_error(path):
    """What open(path).read() raises, as the host's interpreter words it."""
    try:
        with open(path) as file:
            file.read()
    except Exception as exc:
        return exc
    raise AssertionError(f"{path} is readable")
