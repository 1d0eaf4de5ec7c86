"""Plain-Python rendering of the installer's five editing operations.

The oracle that the native ``Add_strategy_Zellmar_V2`` is tested and fuzzed
against: same parameters, same texts printed, same exceptions, same files
written. It has no install run: importing it edits nothing.

It reads like the rules: open(), readlines(), a loop over the lines, and
open(file_path, "w").writelines(...). Where the native module deliberately
does otherwise, the plain code does the same and a comment beginning
"Native difference:" says what and why.
"""

import io
import os
import tempfile


def _read_lines(file_path):
    with open(file_path) as file:
        return file.readlines()


def _write_texts(file_path, texts):
    """open(file_path, "w").writelines(texts).

    Native difference: the bytes are made first and go through a temporary file
    in the same folder that then replaces the original, so that an encoding
    error, a full disk or a refused replace never leaves a half-written page.
    """
    buffer = io.BytesIO()
    writer = io.TextIOWrapper(buffer)  # open()'s default encoding and newlines
    for text in texts:
        writer.write(text)
    writer.flush()
    data = buffer.getvalue()

    target = os.path.realpath(file_path)
    # Refuse a file that open(..., "w") would refuse, even in a writable folder.
    os.close(os.open(target, os.O_WRONLY | os.O_APPEND))
    mode = os.stat(target).st_mode & 0o7777
    try:
        fd, temp = tempfile.mkstemp(dir=os.path.dirname(target))
    except PermissionError:
        # No new file in this folder: rewrite in place, and should that fail
        # (a full disk), put the old bytes back into the room just freed.
        with open(target, "rb") as file:
            original = file.read()
        try:
            with open(target, "wb") as file:
                file.write(data)
        except BaseException:
            try:
                with open(target, "wb") as file:
                    file.write(original)
            except BaseException:
                pass  # the first error is the one to report
            raise
        return
    file = None
    try:
        file = open(fd, "wb")
        with file:
            file.write(data)
        os.chmod(temp, mode)
        os.replace(temp, target)
    except BaseException:
        if file is None:
            try:
                os.close(fd)
            except OSError:
                pass
        try:
            os.remove(temp)
        except OSError:
            pass
        raise


def _insert(file_path, code_to_add, target_line, moved):
    try:
        lines = _read_lines(file_path)
        new_lines = []
        found = False
        i = 0
        while i < len(lines):
            line = lines[i]
            new_lines.append(line)
            if not found and target_line in line:
                found = True
                if moved is None:
                    new_lines[-1] = line.rstrip("\n")
                elif i + moved < len(lines):
                    new_lines.extend(lines[i + 1:i + 1 + moved])
                    i += moved
                new_lines.append(code_to_add)
            i += 1
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        _write_texts(file_path, new_lines)
    except Exception as e:
        print(f"An error occurred: {e}")


def add_code_after_line(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, None)


def add_code_after_two_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 1)


def add_code_after_three_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 3)


def _remove_blocks(file_path, start_markers, opening, closing):
    lines = _read_lines(file_path)
    new_lines = []
    in_block = False
    nesting = 0
    opened_at = 0
    for number, line in enumerate(lines, 1):
        if any(marker in line for marker in start_markers):
            in_block = True
            nesting = 0
            opened_at = number
        if in_block:
            nesting += line.count(opening) - line.count(closing)
            if nesting <= 0:
                in_block = False
        else:
            new_lines.append(line)
    if in_block:
        # Native difference: a block still open at the end of the file would
        # drop everything after its marker, which no marker means; the page is
        # refused and left as it is.
        raise ValueError(f"the block opened by the marker on line {opened_at} of {file_path!r} is never closed")
    _write_texts(file_path, new_lines)


def delete_blocks_from_html_file(file_path, start_markers):
    """
    Removes all blocks of code in an HTML file starting with any marker in start_markers
    until the corresponding closing tag.
    
    :param file_path: Path to the HTML file.
    :param start_markers: List of start markers that signify the beginning of a block to remove.
    """
    _remove_blocks(file_path, start_markers, "<div", "</div>")


def delete_blocks_from_js_file(file_path, start_markers):
    """
    Removes all blocks of code in a file starting with any marker in start_markers until the next closing brace.
    
    :param file_path: Path to the JavaScript file.
    :param start_markers: List of start markers that signify the beginning of a block to remove.
    """
    _remove_blocks(file_path, start_markers, "{", "}")
