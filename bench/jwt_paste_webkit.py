#!/usr/bin/python3
"""The JWT decoder in WebKitGTK, the desktop window's engine, driven with real input under Xvfb.

Opens the browser-test shell's page in a WebKit2 WebView set up as the desktop window sets up its own, goes to the
JWT decoder and, RUNS times each: clicks Clear and the empty token field, presses Ctrl+V with the 2.2 MB metadata
BLOB on the clipboard (held by a second process, as another program would hold it); then clicks Clear and
"Load file" and answers the file chooser with the BLOB. Reports for each the time until the certificates show,
taken in the page from the key press or the file input's change event and outside from the press or the click,
and the longest gap between the page's animation frames and between the window's draws meanwhile: how long the
window stood frozen.

Usage: bench/jwt_paste_webkit.py [build dir] [runs]   (run by scripts/bench; on its own Xvfb, as bench/webkit_page.py
sets up, which says what it needs)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from webkit_page import BLOB, ROOT, Gdk, Gtk, Page, start_shell, xdotool


def own_clipboard(path):
    """The clipboard's owner: holds the file's text until ended."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(text, -1)
    print('OWNED', flush=True)
    Gtk.main()


# In the page's clock: the first key press and file choice since `__mark` was last emptied, and the longest gap
# between animation frames since `__gap` was last zeroed.
MARK_SCRIPT = """
window.__mark = {}
for (const type of ['keydown', 'change'])
  document.addEventListener(type, () => (window.__mark[type] ??= performance.now()), { capture: true })
window.__gap = 0
let last = performance.now()
const frame = (now) => { window.__gap = Math.max(window.__gap, now - last); last = now; requestAnimationFrame(frame) }
requestAnimationFrame(frame)
"""

# Starts a measurement: marks the first moment both certificates are in the page.
WATCH_SCRIPT = """
window.__mark = {}
window.__gap = 0
const seen = new MutationObserver(() => {
  if (document.querySelectorAll('[data-testid=dev-jwt-cert]').length !== 2) return
  window.__mark.certs = performance.now()
  seen.disconnect()
})
seen.observe(document.body, { subtree: true, childList: true })
"""


class Driver(Page):
    def __init__(self, url):
        super().__init__(url, [MARK_SCRIPT])
        self.draws = []
        # Each frame the window paints, whatever the page draws.
        self.window.get_frame_clock().connect('after-paint', lambda *_: self.draws.append(time.monotonic()))

    def measure(self, act, start_mark):
        """Times `act` until the certificates show: in the page from `start_mark`, and outside from the act."""
        self.js(f'(() => {{ {WATCH_SCRIPT} }})()')
        self.settle(0.3)
        self.draws.clear()
        started = time.monotonic()
        act()
        marks = self.wait_until(lambda: (m := self.js('window.__mark')) and 'certs' in m and m, 60, 0.02)
        seen = time.monotonic()
        draws = [started] + [d for d in self.draws if started < d < seen] + [seen]
        return {
            'page_s': (marks['certs'] - marks[start_mark]) / 1000,
            'outside_s': seen - started,
            'frame_gap_s': self.js('window.__gap') / 1000,
            'draw_gap_s': max(b - a for a, b in zip(draws, draws[1:])),
            # The length the page reports of the token it holds: the whole BLOB, whichever way it came.
            'token_chars': re.search(r'\(([\d,]+) characters\)', self.js(
                "document.querySelector('[data-testid=dev-jwt-input-long]')?.textContent ?? ''") or '()')[1],
        }

    def paste(self):
        self.clear_jwt()
        self.click('[data-testid=dev-jwt-input]')
        self.wait_until(lambda: self.js("document.activeElement?.dataset.testid === 'dev-jwt-input'"), 10, 0.02)
        return self.measure(lambda: xdotool('key', 'ctrl+v'), 'keydown')

    def load_file(self):
        self.clear_jwt()
        return self.measure(lambda: self.click('[data-testid=dev-jwt-load-file]'), 'change')


def main():
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build'))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    data_dir = tempfile.mkdtemp(prefix='corvyn-bench-')
    shell = owner = None
    try:
        shell, url = start_shell(build_dir, data_dir)
        owner = subprocess.Popen([sys.executable, __file__, '--own-clipboard', BLOB], stdout=subprocess.PIPE, text=True)
        if owner.stdout.readline().strip() != 'OWNED':
            raise RuntimeError('the clipboard owner did not start')
        driver = Driver(url)
        driver.open_jwt_decoder()
        for name, act in (('paste', driver.paste), ('load_file', driver.load_file)):
            for run in range(1, runs + 1):
                r = act()
                print(f"jwt_paste_webkit {name} run={run} page_s={r['page_s']:.2f} outside_s={r['outside_s']:.2f} "
                      f"longest_frame_gap_s={r['frame_gap_s']:.2f} longest_draw_gap_s={r['draw_gap_s']:.2f} "
                      f"token_chars={r['token_chars']}", flush=True)
    finally:
        for process in (owner, shell):
            if process:
                process.terminate()
                process.wait()
        shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == '__main__':
    if sys.argv[1:2] == ['--own-clipboard']:
        own_clipboard(sys.argv[2])
    else:
        main()
