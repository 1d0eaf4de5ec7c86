"""The installed distribution's version, looked up once for the package, its executors and its command line."""

from importlib import metadata

DISTRIBUTION = "zellmar-v2"

try:
    VERSION: str | None = metadata.version(DISTRIBUTION)
except metadata.PackageNotFoundError:  # the sources, not installed
    VERSION = None
