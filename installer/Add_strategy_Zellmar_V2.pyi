"""Importing this module adds the Zellmar V2 option to the host's strategy list in index.html."""

import os as os
import sys as sys
from collections.abc import Iterable
from typing import TypeAlias

_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

def add_code_after_line(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def delete_blocks_from_html_file(file_path: _Path, start_markers: Iterable[str]) -> None: ...
def delete_blocks_from_js_file(file_path: _Path, start_markers: Iterable[str]) -> None: ...

code1: str
base_path: str
file_path_html: str
file_path_js: str
