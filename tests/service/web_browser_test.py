#!/usr/bin/env python3
"""The start page's search in a real browser: headless Chromium driven over the DevTools protocol
(on descriptors 3 and 4, messages ended by a NUL byte), against a service of this test's own on a
loopback port with a small catalog of CJK, Latin and hostile titles. Standard library only.

    web_browser_test.py SERVICE_BINARY CHROMIUM WORK_DIR
"""

import contextlib
import ctypes
import fcntl
import hashlib
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

DEADLINE = 30  # seconds for any one wait; a passing run takes a few seconds in all
PAGE_SIZE = 20

HOSTILE = [
    "<img src=x onerror=\"document.title='pwned'\">",
    "</td><script>document.title='pwned'</script>",
    "\"><script src=/web.js></script><b onmouseover=\"document.title='pwned'\">x</b>",
    "'><svg onload=document.title='pwned'>",
    "<style>body{display:none}</style>document title &amp; pwned",
    "javascript:document.title='pwned' {$}\"} %41",
]
NOVEL = "红楼梦"
NOVEL_TITLES = [f"{NOVEL} 有声书 第{n}回 MP3" for n in range(1, 26)]  # two pages
OTHER_TITLES = ["唐诗三百首 EPUB", "Debian 12 netinst ISO", "西游记 全集", "Big Buck Bunny 1080p"]


def catalog_lines():
    lines = []
    titles = NOVEL_TITLES + HOSTILE + OTHER_TITLES
    for n, title in enumerate(titles):
        digest = hashlib.sha1(title.encode()).hexdigest()
        date = f"2024-{1 + n % 12:02d}-{1 + n % 28:02d}"
        lines.append(f"{title}\t{1048576 * (n + 1)}\t{date}\t{1 + n % 5}\t{digest}")
    return "\n".join(lines) + "\n"


def die_with_parent():
    # Children end with this test even when it is killed outright (a ctest time-out).
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Service:
    def __init__(self, binary, catalog):
        self.process = subprocess.Popen(
            [binary, "--listen", "127.0.0.1:0", "--import", catalog],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=die_with_parent)
        self.port = None
        text = b""
        end = time.monotonic() + DEADLINE
        while self.port is None:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stderr], [], [], left)[0]:
                raise AssertionError("the service did not start: " + text.decode(errors="replace"))
            chunk = os.read(self.process.stderr.fileno(), 4096)
            if not chunk:
                raise AssertionError("the service ended: " + text.decode(errors="replace"))
            text += chunk
            marker = b"serving on http://127.0.0.1:"
            if marker in text and b"/\n" in text.split(marker, 1)[1]:
                self.port = int(text.split(marker, 1)[1].split(b"/", 1)[0])
        self.origin = f"http://127.0.0.1:{self.port}"
        # Only loopback, whatever proxy the environment names.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def tool_search(self, keyword, page):
        """The hits of POST /search, the tool's request, as (title, magnet) pairs."""
        body = f"target={urllib.parse.quote(keyword)}&currentPage={page}".encode()
        with self.opener.open(self.origin + "/search", body, timeout=DEADLINE) as reply:
            return [(h["title"], h["magnet"]) for h in json.loads(reply.read())["hits"]]

    def get(self, path):
        try:
            with self.opener.open(self.origin + path, timeout=DEADLINE) as reply:
                return reply.status, reply.headers, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()


class Browser:
    """One headless Chromium with one page, driven over the DevTools pipe."""

    def __init__(self, chromium, work_dir):
        self.profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=work_dir)
        to_browser, self.write_fd = os.pipe()
        self.read_fd, from_browser = os.pipe()

        def child_fds():
            die_with_parent()
            # Out of the way first: either end may itself be descriptor 3 or 4.
            ends = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser, from_browser)]
            os.dup2(ends[0], 3, inheritable=True)
            os.dup2(ends[1], 4, inheritable=True)

        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--disable-domain-reliability",
             "--no-proxy-server", "--disable-breakpad", "--disable-dev-shm-usage",
             # Even so it looks up a few of its maker's hosts: no name resolves, no query is sent.
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--remote-debugging-pipe", "--window-size=1000,900",
             "--user-data-dir=" + self.profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=child_fds, pass_fds=(3, 4))
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.events = []
        self.next_id = 0

    def open_page(self):
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        self.page("Page.enable")
        self.page("Runtime.enable")

    def close(self):
        with contextlib.suppress(Exception):
            self.call("Browser.close", timeout=5)
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(10)
        stop(self.process)
        for fd in (self.write_fd, self.read_fd):
            with contextlib.suppress(OSError):
                os.close(fd)
        shutil.rmtree(self.profile, ignore_errors=True)

    def _receive(self, end):
        while b"\0" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.read_fd], [], [], left)[0]:
                raise AssertionError("the browser did not answer in time")
            chunk = os.read(self.read_fd, 1 << 16)
            if not chunk:
                raise AssertionError("the browser went away")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, timeout=DEADLINE, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.write_fd, data):]
        end = time.monotonic() + timeout
        while True:
            reply = self._receive(end)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def wait_event(self, method):
        end = time.monotonic() + DEADLINE
        while True:
            for n, event in enumerate(self.events):
                if event["method"] == method and event.get("sessionId") == self.session:
                    del self.events[: n + 1]
                    return event
            self.events.append(self._receive(end))

    def evaluate(self, expression, gesture=False):
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True, userGesture=gesture)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def load(self, action):
        """Runs action (a navigation or a click on a link) and waits for the new page's load."""
        self.events = [e for e in self.events if e["method"] != "Page.loadEventFired"]
        action()
        self.wait_event("Page.loadEventFired")

    def navigate(self, url):
        self.load(lambda: self.page("Page.navigate", url=url))

    def click(self, selector):
        """A real mouse click in the middle of the element, with the user activation it gives."""
        box = self.evaluate(f"""(() => {{
            const e = document.querySelector({json.dumps(selector)});
            e.scrollIntoView({{block: 'center'}});
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2]; }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            self.page("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1],
                      button="left", clickCount=1)

    def hits(self):
        return self.evaluate("""[...document.querySelectorAll('ol.hits > li')].map(li => [
            li.querySelector('.title')?.textContent ?? null,
            li.querySelector('a.magnet')?.getAttribute('href') ?? null])""")


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAILED:", what, flush=True)


def run(service, browser, checks):
    pairs = lambda hits: [list(h) for h in hits]  # noqa: E731
    page1 = pairs(service.tool_search(NOVEL, 1))
    page2 = pairs(service.tool_search(NOVEL, 2))
    checks.expect(len(page1) == PAGE_SIZE and len(page2) == len(NOVEL_TITLES) - PAGE_SIZE,
                  f"the fixture gives two pages for {NOVEL}: {len(page1)} + {len(page2)}")

    # Whatever the policy blocks is noted on every page: neither the page nor a title may need it.
    browser.page("Page.addScriptToEvaluateOnNewDocument", source="""window.violations = [];
        document.addEventListener('securitypolicyviolation',
            (e) => window.violations.push(e.violatedDirective + ' ' + e.blockedURI));""")
    violations = lambda: browser.evaluate("window.violations")  # noqa: E731

    # The start page's form, typed into and sent as a person would: CJK through the GET form.
    browser.navigate(service.origin + "/")
    checks.expect(browser.evaluate("document.documentElement.lang") == "zh-CN", "lang zh-CN")
    browser.evaluate("document.querySelector('input[name=q]').focus()")
    browser.page("Input.insertText", text=NOVEL)
    browser.load(lambda: browser.click("form.search button"))
    url = browser.evaluate("location.href")
    checks.expect(url == f"{service.origin}/?q={urllib.parse.quote(NOVEL)}",
                  f"the form asks GET /?q=, got {url}")
    checks.expect(browser.hits() == page1, "a CJK keyword lists the same hits as POST /search")
    checks.expect(browser.evaluate("document.querySelector('input[name=q]').value") == NOVEL,
                  "the keyword stays in the box")
    checks.expect(violations() == [], f"the page breaks its own policy: {violations()}")

    # Paging: to page 2 by its link and back.
    browser.load(lambda: browser.click("a[rel=next]"))
    checks.expect(browser.evaluate("new URLSearchParams(location.search).get('page')") == "2",
                  "the next link goes to page 2")
    checks.expect(browser.hits() == page2, "page 2 lists POST /search's page 2")
    checks.expect(browser.evaluate("document.querySelector('a[rel=next]')") is None,
                  "the last page has no next link")
    browser.load(lambda: browser.click("a[rel=prev]"))
    checks.expect(browser.hits() == page1, "the previous link comes back to page 1")

    # The copy button puts the exact magnet link on the clipboard and says so.
    browser.call("Browser.grantPermissions", origin=service.origin,
                 permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])
    browser.page("Emulation.setFocusEmulationEnabled", enabled=True)
    def copy(row, how):
        browser.click(f"ol.hits > li:nth-child({row + 1}) button.copy")
        status = browser.evaluate(f"""new Promise((resolve) => {{
            const s = document.querySelectorAll('.copied')[{row}];
            const done = () => s.textContent && resolve(s.textContent);
            new MutationObserver(done).observe(s, {{childList: true, characterData: true,
                                                   subtree: true}});
            done(); }})""")
        checks.expect(status == "已复制 · Copied", f"{how}: the copy is confirmed, got {status!r}")
        copied = browser.evaluate("navigator.clipboard.readText()", gesture=True)
        checks.expect(copied == page1[row][1],
                      f"{how}: the clipboard holds the magnet link, got {copied!r}")

    copy(2, "clipboard API")
    # A phone on the same network reaches the page over plain HTTP, where the clipboard API is
    # missing: the copy goes through a selection instead.
    insecure = browser.page("Page.addScriptToEvaluateOnNewDocument", source="""
        Object.defineProperty(window, 'isSecureContext', {value: false});""")["identifier"]
    browser.navigate(f"{service.origin}/?q={urllib.parse.quote(NOVEL)}")
    copy(4, "without the clipboard API")
    browser.page("Page.removeScriptToEvaluateOnNewDocument", identifier=insecure)

    # Hostile titles: shown as text, none of their markup in the page, nothing of theirs run.
    keyword = "document title"
    expected_title = f"{keyword} — TovikBT 搜索"
    hostile = pairs(service.tool_search(keyword, 1))
    browser.navigate(f"{service.origin}/?q={urllib.parse.quote(keyword)}")
    shown = browser.hits()
    checks.expect(sorted(t for t, _ in shown) == sorted(HOSTILE),
                  f"every hostile title shows as its own text: {shown}")
    checks.expect([m for _, m in shown] == [m for _, m in hostile],
                  "hostile titles: the same hits as POST /search")
    browser.evaluate("""document.querySelectorAll('ol.hits b, ol.hits [onmouseover]')
        .forEach(e => e.dispatchEvent(new MouseEvent('mouseover', {bubbles: true})))""")
    checks.expect(browser.evaluate("document.title") == expected_title,
                  f"the page's title is unchanged: {browser.evaluate('document.title')!r}")
    counts = browser.evaluate("""[document.scripts.length,
        document.querySelectorAll('ol.hits *:not(li):not(p):not(a):not(span):not(button)')
            .length,
        getComputedStyle(document.body).display]""")
    checks.expect(counts == [1, 0, "block"],
                  f"only the page's own script and elements, body shown: {counts}")
    checks.expect(all((m or "").startswith("magnet:?xt=urn:btih:") for _, m in shown),
                  "links are magnet links only")
    checks.expect(violations() == [], f"a title tried to run or load something: {violations()}")

    # A phone: the page fits its width.
    browser.page("Emulation.setDeviceMetricsOverride", width=360, height=740,
                 deviceScaleFactor=2, mobile=True)
    browser.navigate(f"{service.origin}/?q={urllib.parse.quote(NOVEL)}")
    widths = browser.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")
    checks.expect(widths[0] <= widths[1], f"no horizontal scroll on a phone: {widths}")
    browser.page("Emulation.clearDeviceMetricsOverride")

    # Without JavaScript the results are all there; only the copy buttons are missing.
    browser.page("Emulation.setScriptExecutionDisabled", value=True)
    browser.navigate(f"{service.origin}/?q={urllib.parse.quote(NOVEL)}&page=2")
    root = browser.page("DOM.getDocument")["root"]["nodeId"]
    titles = browser.page("DOM.querySelectorAll", nodeId=root, selector="ol.hits .title")
    buttons = browser.page("DOM.querySelectorAll", nodeId=root, selector="button.copy")
    checks.expect(len(titles["nodeIds"]) == len(page2) and not buttons["nodeIds"],
                  f"without JavaScript: {len(titles['nodeIds'])} hits, "
                  f"{len(buttons['nodeIds'])} copy buttons")
    browser.page("Emulation.setScriptExecutionDisabled", value=False)

    # The page's headers: its policy allows no inline script.
    status, headers, _ = service.get("/?q=" + urllib.parse.quote(NOVEL))
    checks.expect(status == 200 and "default-src 'self'" in headers["Content-Security-Policy"]
                  and headers["X-Content-Type-Options"] == "nosniff"
                  and headers["Referrer-Policy"] == "no-referrer",
                  f"security headers: {dict(headers)}")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, chromium, work_dir = sys.argv[1:]
    if not chromium or not os.path.exists(chromium):
        print("chromium is not installed (scripts/deps.sh installs it)", file=sys.stderr)
        return 1
    # A ctest time-out sends SIGTERM: leave through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    os.makedirs(work_dir, exist_ok=True)
    catalog = os.path.join(work_dir, "web_catalog.tsv")
    with open(catalog, "w", encoding="utf-8") as f:
        f.write(catalog_lines())
    checks = Checks()
    started = time.monotonic()
    service = browser = None
    try:
        service = Service(binary, catalog)
        browser = Browser(chromium, work_dir)
        browser.open_page()
        run(service, browser, checks)
    finally:
        if browser:
            browser.close()
        if service:
            stop(service.process)
    # A clean stop on SIGTERM; under the sanitizers, also no leak or error report at exit.
    checks.expect(service.process.returncode == 0,
                  f"the service stopped with status {service.process.returncode}")
    print(f"{len(checks.failures)} failed, in {time.monotonic() - started:.1f} s")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
