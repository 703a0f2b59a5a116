"""The browser-test shell's page in WebKitGTK, the desktop window's engine, driven with real input under Xvfb:
what the WebKit drivers in bench/ share.

Importing this module puts the program on a display of its own: it runs itself again under xvfb-run, since the
drivers move the pointer, type and take the clipboard. Needs python3-gi, gir1.2-webkit2-4.1, xvfb and xdotool
(CORVYN_BENCH=1 scripts/setup installs them).
"""
import json
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOB = os.path.join(ROOT, 'tests', 'data', 'mds', 'mds3-conformance-test-blob-no42.jwt')

if not os.environ.get('CORVYN_WEBKIT_XVFB'):
    os.environ['CORVYN_WEBKIT_XVFB'] = '1'
    os.execvp('xvfb-run', ['xvfb-run', '-a', '-s', '-screen 0 1280x900x24', sys.executable, *sys.argv])

import gi  # noqa: E402

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

# The page's state before it loads: the first run passed over, English, the developer tools on.
START_SCRIPT = """
localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13', acceptedAt: new Date().toISOString() }))
localStorage.setItem('corvyn-mds-initial-fetch-attempted', new Date().toISOString())
localStorage.setItem('corvyn-locale', 'en')
localStorage.setItem('corvyn_dev_mode_enabled', 'true')
"""


def start_shell(build_dir, data_dir):
    """The browser-test shell on its own data folder, and the page's address it prints."""
    shell = subprocess.Popen([os.path.join(build_dir, 'corvyn-test-shell'), '--data-dir', data_dir],
                             stdout=subprocess.PIPE, text=True)
    for line in shell.stdout:
        if line.startswith('READY '):
            return shell, line.split()[1]
    raise RuntimeError(f'test shell ended ({shell.wait()})')


def xdotool(*args):
    subprocess.run(['xdotool', *map(str, args)], check=True)


class Page:
    """The page in a WebView set up as the desktop window sets up its own; a file chooser is answered with the BLOB."""

    def __init__(self, url, scripts=()):
        content = WebKit2.UserContentManager()
        for script in (START_SCRIPT, *scripts):
            content.add_script(WebKit2.UserScript(script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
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

    def settle(self, seconds=0.5):
        end = time.monotonic() + seconds
        self.wait_until(lambda: time.monotonic() > end, seconds + 1)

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

    def on_screen(self, x, y):
        """The screen point of a point in the page's viewport."""
        origin = self.view.get_window().get_origin()
        return int(origin[-2] + x), int(origin[-1] + y)

    def click(self, selector):
        """A real click in the middle of the element."""
        x, y = self.js(f'(() => {{ const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();'
                       ' return [r.x + r.width / 2, r.y + r.height / 2] })()')
        xdotool('mousemove', *self.on_screen(x, y), 'click', 1)

    def drag(self, start, end, steps=4):
        """A real press at `start`, a move in steps to `end` and the release there (points in the viewport)."""
        (x0, y0), (x1, y1) = self.on_screen(*start), self.on_screen(*end)
        xdotool('mousemove', x0, y0, 'mousedown', 1)
        for i in range(1, steps + 1):
            self.settle(0.02)
            xdotool('mousemove', round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps))
        self.settle(0.05)
        xdotool('mouseup', 1)

    def clipboard(self, timeout=10):
        """The clipboard's text (None when it holds none)."""
        reply = {}
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).request_text(lambda _c, text: reply.setdefault('text', text))
        self.wait_until(lambda: reply, timeout, 0.001)
        return reply['text']

    def copied(self, timeout=10):
        """The text Ctrl+C puts on the clipboard: a marker is put there first, so an unchanged clipboard shows as None."""
        marker = f'(nothing copied {time.monotonic()})'
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(marker, -1)
        self.wait_until(lambda: self.clipboard() == marker, timeout)
        xdotool('key', 'ctrl+c')
        try:
            return self.wait_until(lambda: (text := self.clipboard()) != marker and text, timeout, 0.01)
        except TimeoutError:
            return None

    def screenshot(self, path):
        """A PNG of the whole virtual screen, as a person would see it."""
        self.settle(0.2)
        root = Gdk.get_default_root_window()
        Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(path, 'png', [], [])

    def open_jwt_decoder(self):
        """The developer tools' JWT decoder, its sample token decoded."""
        self.wait_for('[data-tab=dev-console]')
        self.js("document.querySelector('[data-tab=dev-console]').click()")
        self.wait_for('[data-testid=dev-tool-jwt]')
        self.js("document.querySelector('[data-testid=dev-tool-jwt]').click()")
        self.wait_for('[data-testid=dev-jwt-signature]')

    def clear_jwt(self):
        self.click('[data-testid=dev-jwt-clear]')
        self.wait_for('[data-testid=dev-jwt-input]')
        self.wait_until(lambda: self.js("document.querySelector('[data-testid=dev-jwt-input]').value === ''"), 10, 0.02)
