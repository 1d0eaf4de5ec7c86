"""What the host's interpreter writes and raises for a page, shared by the
installer's edit and install-run tests, and a host page in small."""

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


# ---- A host page in small ----------------------------------------------------

# The host writes its Norvessa option line indented by 44 blanks and ending in
# a blank; the installer's own line has the indentation and no blank.
INDENT = " " * 44


def option(strategy):
    return f'{INDENT}<option value="{strategy}">{strategy}</option> '


ANCHOR_LINE = option("Norvessa")
OPTION_LINE = f'{INDENT}<option value="Zellmar V2">Zellmar V2</option>'

# The list with a script beside it, as the host's page has them: the script
# shows the chosen strategy on every change, and a link may choose one
# (index.html#Norvessa).
HOST_PAGE = f"""<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="utf-8">
    <title>Strategies</title>
</head>
<body>
    <form id="session">
        <label for="strategy">Strategy</label>
                                        <select id="strategy" name="strategy">
{option("Calvenna")}
{ANCHOR_LINE}
{option("Tresmond")}
                                        </select>
        <p>Playing <span id="chosen"></span></p>
    </form>
    <script>
        const strategy = document.getElementById("strategy");
        const chosen = document.getElementById("chosen");
        function show() {{
            chosen.textContent = strategy.selectedIndex < 0 ? "" : strategy.options[strategy.selectedIndex].text;
        }}
        strategy.addEventListener("change", show);
        show();
        if (location.hash) {{
            strategy.value = decodeURIComponent(location.hash.slice(1));
            strategy.dispatchEvent(new Event("change"));
        }}
    </script>
</body>
</html>
"""
