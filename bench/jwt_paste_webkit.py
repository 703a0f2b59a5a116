#!/usr/bin/python3
"""The JWT decoder in WebKitGTK, the desktop window's engine, driven with real input under Xvfb.

Opens the browser-test shell's page in a WebKit2 WebView set up as the desktop window sets up its own, goes to the
JWT decoder and, RUNS times each: clicks Clear and the empty token field, presses Ctrl+V with the 2.2 MB metadata
BLOB on the clipboard (held by a second process, as another program would hold it); then clicks Clear and
"Load file" and answers the file chooser with the BLOB. Reports for each the time until the certificates show,
taken in the page from the key press or the file input's change event and outside from the press or the click,
and the longest gap between the page's animation frames and between the window's draws meanwhile: how long the
window stood frozen.

Usage: bench/jwt_paste_webkit.py [build dir] [runs]   (run by scripts/bench; starts its own Xvfb through xvfb-run;
needs python3-gi, gir1.2-webkit2-4.1, xvfb and xdotool, which CORVYN_BENCH=1 scripts/setup installs)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOB = os.path.join(ROOT, 'tests', 'data', 'mds', 'mds3-conformance-test-blob-no42.jwt')

# On a display of its own: the driver moves the pointer, types and takes the clipboard.
if not os.environ.get('JWT_PASTE_XVFB'):
    os.environ['JWT_PASTE_XVFB'] = '1'
    os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24', sys.executable, *sys.argv])

import gi  # noqa: E402

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402


def own_clipboard(path):
    """The clipboard's owner: holds the file's text until ended."""
    with open(path, encoding='utf-8') as f:
        text = f.read()
    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(text, -1)
    print('OWNED', flush=True)
    Gtk.main()


# The page's state before it loads: the first run passed over, English, the developer tools on. Then, in the page's
# clock, the first key press and file choice since `__mark` was last emptied, and the longest gap between
# animation frames since `__gap` was last zeroed.
START_SCRIPT = """
localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13', acceptedAt: new Date().toISOString() }))
localStorage.setItem('corvyn-mds-initial-fetch-attempted', new Date().toISOString())
localStorage.setItem('corvyn-locale', 'en')
localStorage.setItem('corvyn_dev_mode_enabled', 'true')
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


class Driver:
    def __init__(self, url):
        self.draws = []
        content = WebKit2.UserContentManager()
        content.add_script(WebKit2.UserScript(START_SCRIPT, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView(user_content_manager=content)
        settings = self.view.get_settings()
        settings.set_enable_developer_extras(False)
        settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
        self.view.connect('run-file-chooser', self.choose_blob)
        self.window = Gtk.Window()
        self.window.set_default_size(1200, 860)
        self.window.move(0, 0)
        self.window.add(self.view)
        self.window.show_all()
        # Each frame the window paints, whatever the page draws.
        self.window.get_frame_clock().connect('after-paint', lambda *_: self.draws.append(time.monotonic()))
        self.view.load_uri(url)

    @staticmethod
    def choose_blob(_view, request):
        request.select_files([BLOB])
        return True

    @staticmethod
    def wait_until(test, timeout, step=0.005):
        """Runs the main loop (the window and its clipboard requests need it) until `test` holds."""
        context = GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while context.pending():
                context.iteration(False)
            value = test()
            if value:
                return value
            time.sleep(step)
        raise TimeoutError('timed out')

    def js(self, script, timeout=120):
        """The JSON value of `script` in the page."""
        reply = {}

        def done(view, result):
            try:
                reply['value'] = view.evaluate_javascript_finish(result).to_json(0)
            except GLib.Error as e:
                reply['error'] = e.message
        self.view.evaluate_javascript(script, -1, None, None, None, done)
        self.wait_until(lambda: reply, timeout, step=0.001)
        if 'error' in reply:
            raise RuntimeError(f'{script[:80]}: {reply["error"]}')
        return json.loads(reply['value']) if reply['value'] not in (None, 'undefined') else None

    def wait_for(self, selector, timeout=30):
        self.wait_until(lambda: self.js(f'document.querySelector({json.dumps(selector)}) !== null'), timeout, 0.05)

    def click(self, selector):
        """A real click in the middle of the element."""
        rect = self.js(f'(() => {{ const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();'
                       ' return [r.x + r.width / 2, r.y + r.height / 2] })()')
        origin = self.view.get_window().get_origin()
        x, y = origin[-2], origin[-1]
        subprocess.run(['xdotool', 'mousemove', str(int(x + rect[0])), str(int(y + rect[1])), 'click', '1'], check=True)

    def settle(self, seconds=0.5):
        end = time.monotonic() + seconds
        self.wait_until(lambda: time.monotonic() > end, seconds + 1)

    def clear(self):
        self.click('[data-testid=dev-jwt-clear]')
        self.wait_for('[data-testid=dev-jwt-input]')
        self.wait_until(lambda: self.js("document.querySelector('[data-testid=dev-jwt-input]').value === ''"), 10, 0.02)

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
        self.clear()
        self.click('[data-testid=dev-jwt-input]')
        self.wait_until(lambda: self.js("document.activeElement?.dataset.testid === 'dev-jwt-input'"), 10, 0.02)
        return self.measure(lambda: subprocess.run(['xdotool', 'key', 'ctrl+v'], check=True), 'keydown')

    def load_file(self):
        self.clear()
        return self.measure(lambda: self.click('[data-testid=dev-jwt-load-file]'), 'change')


def start_shell(build_dir, data_dir):
    shell = subprocess.Popen([os.path.join(build_dir, 'corvyn-test-shell'), '--data-dir', data_dir],
                             stdout=subprocess.PIPE, text=True)
    for line in shell.stdout:
        if line.startswith('READY '):
            return shell, line.split()[1]
    raise RuntimeError(f'test shell ended ({shell.wait()})')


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
        driver.wait_for('[data-tab=dev-console]')
        driver.js("document.querySelector('[data-tab=dev-console]').click()")
        driver.wait_for('[data-testid=dev-tool-jwt]')
        driver.js("document.querySelector('[data-testid=dev-tool-jwt]').click()")
        driver.wait_for('[data-testid=dev-jwt-signature]')  # the sample token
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
