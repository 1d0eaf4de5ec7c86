"""The installed distribution's version, looked up once; None when the sources run uninstalled."""

from importlib import metadata

DISTRIBUTION = "zellmar-v2"

try:
    VERSION: str | None = metadata.version(DISTRIBUTION)
except metadata.PackageNotFoundError:
    VERSION = None
