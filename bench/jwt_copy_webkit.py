#!/usr/bin/python3
"""A check of the JWT payload's copy in WebKitGTK, the desktop window's engine, with real input under Xvfb.

Loads the 2.2 MB metadata BLOB with "Load file", then with the payload panel at its top and scrolled 4,000 px:
presses in the sixth row shown in the panel and drags up out of it, releasing over the search field, over the
empty space beside it (between the end of the heading's text and the search box), and at each point of a grid
over the band above the panel from the end of the heading's text to the end of the search field; presses Ctrl+C
each time and reads the clipboard. A selection that runs up out of the panel copies the payload from its start
to the press point (the payload part), after whatever the selection covers above the panel; the copy is exact
when it ends with the whole payload part and holds before it, on a line of its own, no more than a piece of the
heading's text. (A release in the panel's top margin, the band's lowest points, starts the selection in the
panel's top row instead: the part then runs from there, and nothing may come before it.) Last, types "aaguid" in the search field, selects it there with Ctrl+A and copies: the field's
own text, not the payload.

Prints one line per case (copied length, payload part length, whether the part is there whole, exact) and a
summary; exits 1 when a case is not exact. Not a benchmark (scripts/bench does not run it): run it by hand
after a change to the payload's copy or selection.

Usage: bench/jwt_copy_webkit.py [build dir] [--shots DIR]   (on its own Xvfb, as bench/webkit_page.py sets up,
which says what it needs; --shots keeps a screenshot after each named drag, before its Ctrl+C)
"""
import argparse
import os
import shutil
import sys
import tempfile

from webkit_page import ROOT, Page, start_shell, xdotool

SCROLLS = (0, 4000)
GRID = (23, 8)  # release points across and down the band: 184

PANEL = "document.querySelector('[data-testid=dev-jwt-payload]')"

# Where things are in the viewport: the panel, the row of its heading, the end of the heading's text and the search field.
GEOMETRY = f"""(() => {{
  const panel = {PANEL}
  const header = panel.parentElement.firstElementChild
  const heading = header.querySelector('h3')
  const search = document.querySelector('[data-testid=dev-jwt-search]')
  const text = document.createRange()
  text.selectNodeContents(heading)
  const box = (r) => ({{ left: r.left, top: r.top, right: r.right, bottom: r.bottom }})
  return {{ panel: box(panel.getBoundingClientRect()), header: box(header.getBoundingClientRect()),
    headingEnd: text.getBoundingClientRect().right, headingText: heading.textContent,
    search: box(search.getBoundingClientRect()), searchBox: box(search.parentElement.getBoundingClientRect()) }}
}})()"""

# The press point: the middle of the text of the sixth row shown in the panel, and the payload offset of the caret there.
PRESS_POINT = f"""(() => {{
  const panel = {PANEL}
  const top = panel.getBoundingClientRect().top
  const shown = [...panel.querySelectorAll('[data-start]')].map((row) => [row, row.getBoundingClientRect()])
    .filter(([, box]) => box.top >= top - 0.5).sort((a, b) => a[1].top - b[1].top)
  const [row, box] = shown[5]
  const text = document.createRange()
  text.selectNodeContents(row)
  const extent = text.getBoundingClientRect()
  const x = extent.width > 0 ? extent.left + extent.width / 2 : box.left + 2
  const y = box.top + box.height / 2
  const caret = document.caretRangeFromPoint(x, y)
  if (!row.contains(caret.startContainer)) throw new Error('the caret at the press point is not in its row')
  const covered = document.createRange()
  covered.setStart(row, 0)
  covered.setEnd(caret.startContainer, caret.startOffset)
  return {{ row: Number(row.dataset.row), x, y, offset: Number(row.dataset.start) + covered.toString().length }}
}})()"""

DRAWN_ROWS = f"[...{PANEL}.querySelectorAll('[data-start]')].map((r) => [Number(r.dataset.row), Number(r.dataset.start), r.textContent])"

# Before each drag: no selection, nothing focused, the payload's card in the middle of the window, the panel scrolled.
RESET = f"""(() => {{
  document.getSelection().removeAllRanges()
  document.activeElement?.blur?.()
  {PANEL}.parentElement.scrollIntoView({{ block: 'center' }})
  {PANEL}.scrollTop = %d
}})()"""

# After a drag: where the selection starts, in the panel or above it; in the panel, its payload offset (null between rows).
SELECTION = f"""(() => {{
  const selection = document.getSelection()
  const range = selection.rangeCount ? selection.getRangeAt(0) : null
  const inPanel = !!range && {PANEL}.contains(range.startContainer)
  const node = range?.startContainer
  const row = inPanel ? (node instanceof Element ? node : node.parentElement)?.closest('[data-start]') : null
  let start = null
  if (row) {{
    const covered = document.createRange()
    covered.setStart(row, 0)
    covered.setEnd(range.startContainer, range.startOffset)
    start = Number(row.dataset.start) + covered.toString().length
  }}
  return {{ startsInPanel: inPanel, start, scrollTop: {PANEL}.scrollTop }}
}})()"""


def payload_head(page, last_row):
    """The payload's text up to the end of row `last_row`, read from the rows the panel draws as it scrolls down to it:
    a row holds its text exactly, and the text between two rows is the line breaks they end at."""
    rows, top = {}, 0
    while last_row not in rows:
        reached = page.js(f'{PANEL}.scrollTop = {top}, {PANEL}.scrollTop')
        page.settle(0.1)
        rows.update((row, (start, text)) for row, start, text in page.js(DRAWN_ROWS))
        if last_row not in rows and reached < top:
            raise RuntimeError(f'row {last_row} is not in the payload')
        top += 300  # less than the panel's height: every row is drawn on the way
    text = ''
    for row in range(last_row + 1):
        start, row_text = rows[row]
        if start < len(text):
            raise RuntimeError(f'row {row} starts at {start}, inside the row before it')
        text += '\n' * (start - len(text)) + row_text
    return text


class Check:
    def __init__(self, page, geometry):
        self.page = page
        self.geometry = geometry

    def drag_and_copy(self, scroll, press, release, shot=None):
        page = self.page
        page.js(RESET % scroll)
        page.settle(0.1)
        if page.js(GEOMETRY)['panel'] != self.geometry['panel']:
            raise RuntimeError('the panel moved in the window')
        page.drag((press['x'], press['y']), release)
        page.settle(0.1)
        selection = page.js(SELECTION)
        if shot:
            page.screenshot(shot)
        return page.copied(), selection

    def judge(self, copied, part):
        """Whether the payload part is in the copy whole, and whether the copy is exact."""
        if copied is None:
            return False, False
        before = copied[:len(copied) - len(part)] if copied.endswith(part) else None
        exact = before is not None and (before == '' or (before.endswith('\n') and before.strip() in self.geometry['headingText']))
        return part in copied, exact


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build_dir', nargs='?', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--shots')
    args = parser.parse_args()
    data_dir = tempfile.mkdtemp(prefix='corvyn-check-')
    shell = None
    failed = 0
    try:
        shell, url = start_shell(os.path.abspath(args.build_dir), data_dir)
        page = Page(url)
        page.open_jwt_decoder()
        page.clear_jwt()
        page.click('[data-testid=dev-jwt-load-file]')
        page.wait_until(lambda: page.js("document.querySelectorAll('[data-testid=dev-jwt-cert]').length") == 2, 60, 0.05)
        page.js(RESET % 0)
        page.settle(0.3)
        geometry = page.js(GEOMETRY)
        check = Check(page, geometry)
        header, search, box = geometry['header'], geometry['search'], geometry['searchBox']
        band_top, band_bottom = header['top'], geometry['panel']['top']
        band_left, band_right = geometry['headingEnd'], search['right']
        named = {
            'field': ((search['left'] + search['right']) / 2, (search['top'] + search['bottom']) / 2),
            'beside': ((band_left + box['left']) / 2, (header['top'] + header['bottom']) / 2),
        }
        grid = [(band_left + (i + 0.5) * (band_right - band_left) / GRID[0], band_top + (j + 0.5) * (band_bottom - band_top) / GRID[1])
                for j in range(GRID[1]) for i in range(GRID[0])]
        print(f'jwt_copy_webkit band x={band_left:.0f}..{band_right:.0f} y={band_top:.0f}..{band_bottom:.0f} '
              f'search field x={search["left"]:.0f}..{search["right"]:.0f} box from x={box["left"]:.0f}', flush=True)
        sweeps = []
        for scroll in SCROLLS:
            page.js(RESET % scroll)
            page.settle(0.2)
            press = page.js(PRESS_POINT)
            head = payload_head(page, press['row'])[:press['offset']]
            sweep_exact, sweep_in_panel = 0, 0
            for name, release in [*named.items(), *(('sweep', point) for point in grid)]:
                shot = os.path.join(args.shots, f'scroll{scroll}-{name}.png') if args.shots and name != 'sweep' else None
                copied, selection = check.drag_and_copy(scroll, press, release, shot)
                # A release that puts the selection's start above the panel stands for the payload's start; one
                # that puts it in the panel (the margin just above it) starts the part where it put it.
                start = selection['start'] if selection['startsInPanel'] else 0
                part = head[start:] if start is not None else None
                whole, exact = check.judge(copied, part) if part is not None else (False, False)
                failed += not exact
                if name == 'sweep':
                    sweep_exact += exact
                    sweep_in_panel += selection['startsInPanel']
                if name != 'sweep' or not exact:
                    print(f'jwt_copy_webkit scroll={scroll} release={name} at=({release[0]:.0f},{release[1]:.0f}) '
                          f'copied={"nothing" if copied is None else len(copied)} '
                          f'payload_part={"?" if part is None else len(part)} '
                          f'whole={"yes" if whole else "no"} exact={"yes" if exact else "no"} '
                          f'starts={f"in the panel at {start}" if selection["startsInPanel"] else "above the panel"} '
                          f'panel_scroll={selection["scrollTop"]:.0f}', flush=True)
            sweeps.append(f'scroll={scroll}: {sweep_exact} of {len(grid)} exact ({sweep_in_panel} started in the panel)')
        print(f'jwt_copy_webkit sweep {"; ".join(sweeps)}', flush=True)
        # The search field's own copy, with the field focused.
        page.js(RESET % 0)
        page.click('[data-testid=dev-jwt-search]')
        page.wait_until(lambda: page.js("document.activeElement?.dataset.testid === 'dev-jwt-search'"), 10, 0.02)
        xdotool('type', '--delay', 50, 'aaguid')
        value = "document.querySelector('[data-testid=dev-jwt-search]').value"
        try:
            page.wait_until(lambda: page.js(value) == 'aaguid', 10, 0.05)
        except TimeoutError:
            pass  # reported below
        typed = page.js(value)
        xdotool('key', 'ctrl+a')
        copied = page.copied()
        failed += copied != 'aaguid'
        print(f'jwt_copy_webkit focused_field typed=aaguid field={typed!r} copied={copied!r} '
              f'{"exact" if copied == "aaguid" else "WRONG"}', flush=True)
    finally:
        if shell:
            shell.terminate()
            shell.wait()
        shutil.rmtree(data_dir, ignore_errors=True)
    print(f'jwt_copy_webkit {"all exact" if not failed else f"{failed} not exact"}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
