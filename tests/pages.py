"""What the host's interpreter writes and raises for a page, shared by the
installer's edit and install-run tests."""

import locale
import sys

# The host's line separator on disk: a rewritten page has CR LF on Windows.
LINE_BREAK = "\r\n" if sys.platform == "win32" else "\n"


def default_encoding():
    """The encoding open() reads and writes without one: cp1252 on the host's
    Windows, UTF-8 on Linux."""
    return locale.getpreferredencoding(False)


def platform(text):
    """What a rewrite writes for `text`: the platform's line breaks, in the
    default encoding."""
    return text.replace("\n", LINE_BREAK).encode(default_encoding())


def read_error(path):
    """What open(path).read() raises, as the host's interpreter words it."""
    try:
        with open(path) as file:
            file.read()
    except Exception as exc:
        return exc
    raise AssertionError(f"{path} is readable")
