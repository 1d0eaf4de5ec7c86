"""The install run: importing the built module in a fresh interpreter, from a
folder that holds the host's page, with and without a frozen host's
sys._MEIPASS; and the edited page as a browser shows it."""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import urllib.parse

import pytest

from pages import ANCHOR_LINE, HOST_PAGE, INDENT, OPTION_LINE, platform, read_error

MODULE = "Add_strategy_Zellmar_V2"
NOT_FOUND = ("Target line '<option value=\"Norvessa\">Norvessa</option> ' not found in file. "
             "Code not added.\n")

PAGE = f"""<select id="strategy">
{ANCHOR_LINE}
{INDENT}<option value="Other">Other</option>
</select>
"""
SCRIPTS = b"function pick() {\r\n  return 1;\r\n}\r\n"
# Headless Chromium from Debian's package chromium, which CI installs; the
# Windows lane has none.
CHROMIUM = shutil.which("chromium")


class Host:
    """A host folder with the installer's module file, the page and scripts.js."""

    def __init__(self, root, built):
        self.folder = root / "host"
        self.folder.mkdir()
        shutil.copy2(built, self.folder / os.path.basename(built))
        self.page = self.folder / "index.html"
        self.scripts = self.folder / "scripts.js"
        self.scripts.write_bytes(SCRIPTS)
        os.utime(self.scripts, (1_000_000, 1_000_000))
        self.attributes = root / "attributes.json"

    def run(self, before_import="", meipass=None):
        """Imports the installer in a new interpreter; returns its stdout, its
        stderr, its status and the module's values."""
        script = textwrap.dedent(f"""
            import json, sys
            sys.path.insert(0, {str(self.folder)!r})
            if {meipass is not None!r}:
                sys._MEIPASS = {meipass!r}
            {textwrap.indent(before_import, " " * 12).lstrip()}
            import {MODULE} as m
            with open({str(self.attributes)!r}, "w") as out:
                json.dump({{n: getattr(m, n) for n in
                           ("__file__", "code1", "base_path", "file_path_html", "file_path_js")}}, out)
        """)
        if self.attributes.exists():
            self.attributes.unlink()
        done = subprocess.run([sys.executable, "-I", "-c", script], cwd=self.folder.parent,
                              capture_output=True, text=True)
        values = json.loads(self.attributes.read_text()) if self.attributes.exists() else None
        return done.stdout, done.stderr, done.returncode, values

    def scripts_untouched(self):
        return self.scripts.read_bytes() == SCRIPTS and os.stat(self.scripts).st_mtime == 1_000_000


@pytest.fixture
def host(tmp_path, built_installer):
    return Host(tmp_path, built_installer)


def test_unfrozen_run_edits_the_page_next_to_the_module(host):
    host.page.write_text(PAGE)
    out, err, status, values = host.run()
    assert (out, status) == ("", 0), err
    assert host.page.read_bytes() == platform(PAGE.replace(ANCHOR_LINE, f"{ANCHOR_LINE}\n{OPTION_LINE}"))
    assert host.scripts_untouched()
    folder = str(host.folder)
    assert os.path.dirname(values["__file__"]) == folder
    assert values == dict(values, code1=f"\n{OPTION_LINE}\n", base_path=folder,
                          file_path_html=os.path.join(folder, "index.html"),
                          file_path_js=os.path.join(folder, "scripts.js"))


def test_frozen_run_edits_the_page_of_the_packaged_files(host, tmp_path):
    packaged = tmp_path / "packaged"
    packaged.mkdir()
    (packaged / "index.html").write_text(PAGE)
    host.page.write_text(PAGE)
    out, err, status, values = host.run(meipass=str(packaged))
    assert (out, status) == ("", 0), err
    assert (packaged / "index.html").read_bytes() == platform(
        PAGE.replace(ANCHOR_LINE, f"{ANCHOR_LINE}\n{OPTION_LINE}"))
    assert host.page.read_text() == PAGE
    assert (values["base_path"], values["file_path_html"]) == (
        str(packaged), os.path.join(str(packaged), "index.html"))


@pytest.mark.parametrize("page, expected", [
    pytest.param(f"<select>\n{ANCHOR_LINE}", f"<select>\n{ANCHOR_LINE}\n{OPTION_LINE}\n", id="anchor-last-no-break"),
    pytest.param(f"{ANCHOR_LINE}\n{ANCHOR_LINE}\n", f"{ANCHOR_LINE}\n{OPTION_LINE}\n{ANCHOR_LINE}\n",
                 id="anchor-twice"),
    pytest.param(PAGE.replace("\n", "\r\n"), PAGE.replace(ANCHOR_LINE, f"{ANCHOR_LINE}\n{OPTION_LINE}"),
                 id="crlf-page"),
])
def test_run_places_the_option_below_the_first_anchor(host, page, expected):
    host.page.write_bytes(page.encode())
    out, err, status, _ = host.run()
    assert (out, status) == ("", 0), err
    assert host.page.read_bytes() == platform(expected)


def shown_in_browser(page, home):
    """The DOM headless Chromium makes of the page at `page`, opened by a link
    that chooses Zellmar V2; the browser keeps its profile, cache and crash
    reports under `home`."""
    url = f"{page.as_uri()}#{urllib.parse.quote('Zellmar V2')}"
    env = dict(os.environ, XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"))
    # A sanitizer runtime preloaded for our modules hangs the browser, which is none of ours.
    env.pop("LD_PRELOAD", None)
    # The page is our own and nothing is fetched: no sandbox, which refuses to
    # run as root and needs user namespaces that containers often lack.
    shown = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={home / 'data'}",
                            "--dump-dom", url], capture_output=True, text=True, timeout=60, env=env)
    assert shown.returncode == 0, shown.stderr
    return shown.stdout


@pytest.mark.skipif(CHROMIUM is None, reason="Chromium is not installed (Debian package chromium)")
@pytest.mark.parametrize("line_break", ["\n", "\r\n"], ids=["lf", "crlf"])
def test_browser_offers_the_option_below_norvessa(host, tmp_path, line_break):
    host.page.write_bytes(HOST_PAGE.replace("\n", line_break).encode())
    out, err, status, _ = host.run()
    assert (out, status) == ("", 0), err
    dom = shown_in_browser(host.page, tmp_path / "browser")
    strategies = re.search(r'<select id="strategy"[^>]*>(.*?)</select>', dom, re.S)
    assert strategies, dom
    # Only a value and a label: nothing that would make the option unselectable.
    assert re.findall(r"<option([^>]*)>([^<]*)</option>", strategies[1]) == [
        (f' value="{name}"', name) for name in ("Calvenna", "Norvessa", "Zellmar V2", "Tresmond")]
    # The page's script chose it from the link and its change handler showed it.
    assert re.findall(r'<span id="chosen">([^<]*)</span>', dom) == ["Zellmar V2"]


@pytest.mark.parametrize("page", [
    pytest.param(PAGE.replace("</option> ", "</option>"), id="no-blank-after-option"),
    pytest.param("", id="empty-page"),
])
def test_run_without_anchor_reports_and_leaves_page(host, page):
    host.page.write_text(page)
    out, err, status, values = host.run()
    assert (out, status) == (NOT_FOUND, 0), err
    assert host.page.read_text() == page
    assert values is not None


@pytest.mark.parametrize("make_page", [
    pytest.param(None, id="missing"),
    pytest.param(lambda p: p.write_bytes(b"<select>\n\x81\xff\n"), id="undecodable"),
    pytest.param(lambda p: p.mkdir(), id="folder"),
])
def test_unreadable_page_is_reported_and_import_completes(host, make_page):
    if make_page:
        make_page(host.page)
    before = host.page.read_bytes() if host.page.is_file() else None
    out, err, status, values = host.run()
    assert (out, status) == (f"An error occurred: {read_error(host.page)}\n", 0), err
    assert values is not None
    assert (host.page.read_bytes() if host.page.is_file() else None) == before
    assert host.scripts_untouched()


def test_page_listing_the_strategy_is_not_edited_again(host):
    host.page.write_text(PAGE)
    assert host.run()[:3] == ("", "", 0)
    once = host.page.read_bytes()
    os.utime(host.page, (2_000_000, 2_000_000))
    out, err, status, _ = host.run()
    assert (out, status) == ("", 0), err
    assert host.page.read_bytes() == once
    assert os.stat(host.page).st_mtime == 2_000_000


def test_option_elsewhere_on_the_page_counts_as_listed(host):
    # Moved by hand to the top of the list, with the page's own indentation lost.
    page = PAGE.replace("<select id=\"strategy\">\n",
                        '<select id="strategy">\n<option value="Zellmar V2">Zellmar V2</option>\n')
    host.page.write_text(page)
    out, err, status, _ = host.run()
    assert (out, status) == ("", 0), err
    assert host.page.read_text() == page


def test_failed_replace_keeps_the_page(host):
    host.page.write_text(PAGE)
    refuse = textwrap.dedent("""
        import os
        def refuse(src, dst):
            raise PermissionError(13, "Access is denied", dst)
        os.replace = refuse
    """)
    out, err, status, _ = host.run(before_import=refuse)
    assert (out, status) == (f"An error occurred: [Errno 13] Access is denied: {str(host.page)!r}\n", 0), err
    assert host.page.read_text() == PAGE
    assert sorted(p.name for p in host.folder.iterdir() if not p.name.startswith(MODULE)) == [
        "index.html", "scripts.js"]


def test_bad_base_folder_fails_the_import_before_any_file(host):
    host.page.write_text(PAGE)
    out, err, status, values = host.run(before_import="sys._MEIPASS = 5")
    assert status != 0 and values is None
    assert "TypeError" in err and out == ""
    assert host.page.read_text() == PAGE


def test_run_without_console(host):
    _out, err, status, values = host.run(before_import="sys.stdout = None")
    assert status == 0, err
    assert values is not None
