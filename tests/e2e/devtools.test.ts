// The developer tools in chromium against the test shell: unlocking, the raw console on FIDO2 and U2F keys,
// the JWT decoder with the conformance metadata BLOB, the converter and the AAGUID lookup.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import { endStarted, launchBrowser, repoRoot, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

const BLOB = join(repoRoot, 'tests', 'data', 'mds', 'mds3-conformance-test-blob-no42.jwt')
// What the decoder shows of the BLOB's payload: its JSON indented by two blanks.
function blobPayloadText(): string {
  const segment = readFileSync(BLOB, 'utf8').trim().split('.')[1]!
  return JSON.stringify(JSON.parse(Buffer.from(segment, 'base64url').toString('utf8')), null, 2)
}
const SEQUENCE = ['ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'ArrowLeft', 'ArrowRight', 'b', 'a']

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

async function openDevTools(keys: string[], locale: 'ja' | 'en' = 'en') {
  shell = await startShell({ virtualKeys: keys })
  browser = await launchBrowser()
  const opened = await openPage(browser, shell, { settled: true, locale })
  await opened.page.evaluate(() => localStorage.setItem('corvyn_dev_mode_enabled', 'true'))
  await opened.page.reload()
  await opened.page.locator('[data-tab=dev-console]').click()
  await opened.page.locator('[data-testid=dev-tools]').waitFor()
  return opened
}

async function tool(page: Page, id: string) {
  await page.locator(`[data-testid=dev-tool-${id}]`).click()
}

describe('developer tools', () => {
  it('unlock with the key sequence typed outside any field', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    expect(await page.locator('[data-tab=dev-console]').count()).toBe(0)
    await page.locator('[data-testid=app-header]').click({ position: { x: 5, y: 5 } })
    for (const key of SEQUENCE) await page.keyboard.press(key)
    await page.locator('[data-tab=dev-console]').waitFor()
    await expect.poll(() => page.textContent('body')).toContain('Developer Mode Unlocked')
    expect(await page.evaluate(() => localStorage.getItem('corvyn_dev_mode_enabled'))).toBe('true')
    await page.locator('[data-tab=dev-console]').click()
    await page.locator('[data-testid=dev-console]').waitFor()
    expectNoMissingMessages(opened)
  })

  it('sends getInfo and shows its members by name; the history survives a reload', async () => {
    const opened = await openDevTools(['fido2'])
    const { page } = opened
    const send = page.locator('[data-testid=dev-console-send]')
    await expect.poll(() => send.isEnabled(), { timeout: 10_000 }).toBe(true)
    await send.click()
    const cbor = page.locator('[data-testid=dev-console-cbor]')
    await cbor.waitFor({ timeout: 15_000 })
    expect(await cbor.textContent()).toContain('"01 (versions)"')
    expect(await page.locator('[data-testid=dev-console-summary]').textContent()).toContain('0x00 CTAP2_OK (成功)')
    await page.locator('[data-testid=dev-console-tab-packets]').click()
    expect(await page.locator('[data-testid=dev-console-packets]').textContent()).toContain('TX (Send) - init')

    await page.reload()
    await page.locator('[data-tab=dev-console]').click()
    await page.locator('[data-testid=dev-console-tab-history]').click()
    const history = page.locator('[data-testid=dev-console-history] li')
    expect(await history.count()).toBe(1)
    expect(await history.first().textContent()).toContain('[cbor]')
    expectNoMissingMessages(opened)
  })

  it('asks a U2F key for its version with the preset', async () => {
    const { page } = await openDevTools(['u2f'])
    await page.locator('[data-testid=dev-console-preset]').selectOption('u2fVersion')
    expect(await page.locator('[data-testid=dev-console-payload]').inputValue()).toBe('00 03 00 00 00')
    const send = page.locator('[data-testid=dev-console-send]')
    await expect.poll(() => send.isEnabled(), { timeout: 10_000 }).toBe(true)
    await send.click()
    const dump = page.locator('[data-testid=dev-console-hexdump]')
    await dump.waitFor({ timeout: 15_000 })
    expect(await dump.textContent()).toContain('55 32 46 5F 56 32 90 00')
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('corvyn_ctap_history') ?? '[]'))
    expect(stored[0].response.responseHex).toBe('5532465f56329000')
  })

  it('shows the conformance metadata BLOB chosen as a file and dropped on the window', async () => {
    const opened = await openDevTools(['fido2'])
    const { page } = opened
    await tool(page, 'jwt')
    await page.locator('[data-testid=dev-jwt-signature]').waitFor() // the sample token
    // The busy state shows from the choice until the result is there.
    await page.evaluate(() => {
      const seen = window as unknown as { sawBusy: boolean }
      seen.sawBusy = false
      new MutationObserver(() => {
        if (document.querySelector('[data-testid=dev-jwt-busy]')) seen.sawBusy = true
      }).observe(document.body, { subtree: true, childList: true })
    })
    const started = Date.now()
    await page.locator('[data-testid=dev-jwt-file-input]').setInputFiles(BLOB)
    await expect.poll(() => page.locator('[data-testid=dev-jwt-cert]').count(), { timeout: 20_000 }).toBe(2)
    const shownAfter = Date.now() - started
    console.log(`conformance BLOB shown ${shownAfter} ms after choosing the file`)
    expect(await page.evaluate(() => (window as unknown as { sawBusy: boolean }).sawBusy)).toBe(true)
    await page.locator('[data-testid=dev-jwt-busy]').waitFor({ state: 'detached' })
    expect(await page.locator('[data-testid=dev-jwt-file-label]').textContent()).toContain('mds3-conformance-test-blob-no42.jwt (2.2 MB)')
    expect(await page.locator('[data-testid=dev-jwt-certs]').textContent()).toContain('FAKE Metadata 3 BLOB Signing Signer 4 FAKE')
    // The 2.2 MB token is shown by its beginning, not laid out whole in the text field.
    expect(await page.locator('[data-testid=dev-jwt-input-long]').textContent()).toContain('2,290,991 characters')

    // The search through the payload counts what the text holds, and the last match (reached backwards from
    // the first) is drawn marked in the middle of the panel, which draws only the rows in view.
    const text = blobPayloadText().toLowerCase()
    const query = 'FIDO_CERTIFIED_L2'
    const offsets: number[] = []
    for (let at = text.indexOf(query.toLowerCase()); at >= 0; at = text.indexOf(query.toLowerCase(), at + query.length)) offsets.push(at)
    expect(offsets.length).toBeGreaterThan(1)
    const search = page.locator('[data-testid=dev-jwt-search]')
    await search.fill(query)
    const count = page.locator('[data-testid=dev-jwt-match-count]')
    await expect.poll(() => count.textContent(), { timeout: 10_000 }).toBe(`1 of ${offsets.length}`)
    await search.press('Shift+Enter')
    expect(await count.textContent()).toBe(`${offsets.length} of ${offsets.length}`)
    const panel = page.locator('[data-testid=dev-jwt-payload]')
    const current = panel.locator(`#payload-match-${offsets.length - 1}.jwt-match-current`)
    await expect
      .poll(
        async () => {
          const [box, mark] = [await panel.boundingBox(), await current.boundingBox().catch(() => null)]
          return box !== null && mark !== null && mark.y >= box.y && mark.y + mark.height <= box.y + box.height
        },
        { timeout: 10_000 },
      )
      .toBe(true)
    expect(await current.textContent()).toBe(query)
    for (const mark of await panel.locator('mark').allTextContents()) expect(query.toLowerCase()).toContain(mark.toLowerCase())
    expect(await panel.locator('[data-testid=dev-jwt-payload-row]').count()).toBeLessThan(100)
    await search.press('Enter')
    expect(await count.textContent()).toBe(`1 of ${offsets.length}`)

    await page.locator('[data-testid=dev-jwt-clear]').click()
    expect(await page.locator('[data-testid=dev-jwt-cert]').count()).toBe(0)
    expect(await shell!.control('drop', { type: 'enter', paths: [] })).toMatchObject({ ok: true })
    await page.locator('[data-testid=dev-jwt-drop-hint]').waitFor()
    expect(await shell!.control('drop', { paths: [BLOB] })).toMatchObject({ ok: true })
    await expect.poll(() => page.locator('[data-testid=dev-jwt-cert]').count(), { timeout: 20_000 }).toBe(2)
    expect(await page.locator('[data-testid=dev-jwt-file-label]').textContent()).toContain('mds3-conformance-test-blob-no42.jwt (2.2 MB)')
    expect(await page.locator('[data-testid=dev-jwt-drop-hint]').count()).toBe(0)
    expectNoMissingMessages(opened)
  })

  describe('a selection in the BLOB\'s payload copies exactly the selected payload text, drawn or not', () => {
    // The payload panel with the BLOB, and every copy's text as the clipboard gets it: what a handler set, else
    // what the browser copies of the selection.
    async function openBlobPayload() {
      const { page } = await openDevTools(['fido2'])
      await tool(page, 'jwt')
      await page.locator('[data-testid=dev-jwt-signature]').waitFor()
      await page.locator('[data-testid=dev-jwt-file-input]').setInputFiles(BLOB)
      await expect.poll(() => page.locator('[data-testid=dev-jwt-cert]').count(), { timeout: 20_000 }).toBe(2)
      await page.locator('[data-testid=dev-jwt-busy]').waitFor({ state: 'detached' })
      const panel = page.locator('[data-testid=dev-jwt-payload]')
      await panel.scrollIntoViewIfNeeded()
      await page.evaluate(() => {
        const copies: string[] = ((window as unknown as { copies: string[] }).copies = [])
        document.addEventListener('copy', (event) => {
          copies.push(event.defaultPrevented ? event.clipboardData!.getData('text/plain') : String(document.getSelection()))
        })
      })
      return { page, panel, text: blobPayloadText() }
    }
    const lastCopy = (page: Page) => page.evaluate(() => (window as unknown as { copies: string[] }).copies.at(-1) ?? null)

    // Where the caret goes for the character at `column` of the `nth` row drawn in the panel's view (just inside
    // the character's left edge), and that character's offset in the payload: the row's offset, once its text is
    // checked to be the payload's own there.
    async function caretAt(page: Page, text: string, nth: number, column: number) {
      const row = await page.evaluate(
        ([nth, column]) => {
          const panel = document.querySelector('[data-testid=dev-jwt-payload]')!.getBoundingClientRect()
          const inView = [...document.querySelectorAll<HTMLElement>('[data-testid=dev-jwt-payload-row]')].filter(
            (r) => r.getBoundingClientRect().top >= panel.top && r.getBoundingClientRect().bottom <= panel.bottom,
          )
          const row = inView[nth]!
          // The text node that holds the character (a row may hold marks and empty anchors too).
          const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT)
          let at = column
          let node = walker.nextNode() as Text | null
          while (node && at >= node.length) {
            at -= node.length
            node = walker.nextNode() as Text | null
          }
          const range = document.createRange()
          range.setStart(node!, at)
          range.setEnd(node!, at + 1)
          const box = range.getBoundingClientRect()
          return { start: Number(row.dataset.start), rowText: row.textContent!, x: box.left + 1, y: box.top + box.height / 2 }
        },
        [nth, column] as const,
      )
      expect(row.rowText.length).toBeGreaterThan(column)
      expect(text.slice(row.start, row.start + row.rowText.length)).toBe(row.rowText)
      return { x: row.x, y: row.y, offset: row.start + column }
    }
    async function scrollPanel(page: Page, panel: Locator, by: number) {
      const before = await panel.evaluate((el) => el.scrollTop)
      await page.mouse.wheel(0, by)
      await expect.poll(() => panel.evaluate((el) => el.scrollTop)).toBe(before + by)
    }

    it('a drag over 20 rows, then an 800 px scroll', async () => {
      const { page, panel, text } = await openBlobPayload()
      const from = await caretAt(page, text, 1, 2)
      const to = await caretAt(page, text, 21, 6)
      await page.mouse.move(from.x, from.y)
      await page.mouse.down()
      await page.mouse.move(to.x, to.y, { steps: 10 })
      await page.mouse.up()
      await scrollPanel(page, panel, 800)
      await page.keyboard.press('Control+c')
      const copied = await lastCopy(page)
      console.log(`drag over 20 rows, 800 px scroll: ${copied?.length} characters copied of ${to.offset - from.offset}`)
      expect(copied).toBe(text.slice(from.offset, to.offset))
    })

    it('a click, a 4,000 px scroll, then a Shift+click', async () => {
      const { page, panel, text } = await openBlobPayload()
      const from = await caretAt(page, text, 2, 3)
      await page.mouse.click(from.x, from.y)
      await scrollPanel(page, panel, 4000)
      const to = await caretAt(page, text, 5, 1)
      await page.keyboard.down('Shift')
      await page.mouse.click(to.x, to.y)
      await page.keyboard.up('Shift')
      await page.keyboard.press('Control+c')
      const copied = await lastCopy(page)
      console.log(`click, 4,000 px scroll, Shift+click: ${copied?.length} characters copied of ${to.offset - from.offset}`)
      expect(copied).toBe(text.slice(from.offset, to.offset))
    })

    // A selection with an end outside the panel: what it covers outside as the browser copies it, the payload part
    // exactly in between. `outside` is the clipboard text without that part, to check the neighbours came too.
    async function copyCovering(page: Page, part: string) {
      await page.keyboard.press('Control+c')
      const copied = (await lastCopy(page)) ?? ''
      const at = copied.indexOf(part)
      console.log(`${copied.length} characters copied, the payload part of ${part.length} ${at >= 0 ? 'whole' : 'missing'}`)
      expect(at >= 0).toBe(true)
      return { before: copied.slice(0, at), after: copied.slice(at + part.length) }
    }
    // A Shift+click right of the certificates' heading: the selection then ends after its text.
    async function shiftClickBelowPanel(page: Page) {
      const heading = page.locator('[data-testid=dev-jwt-certs] h3')
      await heading.scrollIntoViewIfNeeded()
      const box = (await heading.boundingBox())!
      await heading.click({ modifiers: ['Shift'], position: { x: box.width - 4, y: box.height / 2 } })
    }

    it('a click in the second row, then a Shift+click on the certificates below the panel', async () => {
      const { page, text } = await openBlobPayload()
      const from = await caretAt(page, text, 1, 2)
      await page.mouse.click(from.x, from.y)
      await shiftClickBelowPanel(page)
      const { before, after } = await copyCovering(page, text.slice(from.offset))
      expect(before).toBe('')
      expect(after.startsWith('\n')).toBe(true)
      expect(after).toBe('\nCertificate Chain (x5c: 2)')
    })

    it('a drag from a row up into the search bar, the panel scrolled 4,000 px', async () => {
      const { page, panel, text } = await openBlobPayload()
      await scrollPanel(page, panel, 4000)
      const from = await caretAt(page, text, 5, 3)
      const search = await page.locator('[data-testid=dev-jwt-search]').boundingBox()
      await page.mouse.move(from.x, from.y)
      await page.mouse.down()
      await page.mouse.move(search!.x + search!.width / 2, search!.y + search!.height / 2, { steps: 10 })
      await page.mouse.up()
      const { before, after } = await copyCovering(page, text.slice(0, from.offset))
      expect(before.endsWith('\n')).toBe(true)
      expect(after).toBe('')
    })

    it('from the payload\'s heading above the panel to the certificates below it', async () => {
      const { page, text } = await openBlobPayload()
      const heading = page.locator('h3', { hasText: '(Payload)' })
      await heading.click({ position: { x: 2, y: 6 } })
      await shiftClickBelowPanel(page)
      const { before, after } = await copyCovering(page, text)
      expect(before).toContain('Payload')
      expect(after).toBe('\nCertificate Chain (x5c: 2)')
    })

    it('Ctrl+A in the panel, scrolled into the middle', async () => {
      const { page, panel, text } = await openBlobPayload()
      await scrollPanel(page, panel, 40_000)
      const inside = await caretAt(page, text, 3, 1)
      await page.mouse.click(inside.x, inside.y)
      await page.keyboard.press('Control+a')
      await page.keyboard.press('Control+c')
      const copied = await lastCopy(page)
      expect(copied?.length).toBe(text.length)
      expect(copied === text).toBe(true)
      // What the panel draws stays what is in view, with the selection's two ends.
      expect(await panel.locator('[data-testid=dev-jwt-payload-row]').count()).toBeLessThan(100)
      // A press leaves the focus where it was (the panel is reached with Tab), and Ctrl+A there does the same.
      expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true)
      await page.locator('[data-testid=dev-jwt-search]').click()
      const isPanelFocused = () => panel.evaluate((el) => el === document.activeElement)
      for (let tabs = 0; tabs < 8 && !(await isPanelFocused()); tabs++) await page.keyboard.press('Tab')
      expect(await isPanelFocused()).toBe(true)
      await page.keyboard.press('Control+a')
      await page.keyboard.press('Control+c')
      expect((await lastCopy(page)) === text).toBe(true)
    })
  })

  describe('the long token\'s box keeps the keys and the focus of a text box', () => {
    const focused = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName)
    // The system clipboard, as another program would fill it and as Ctrl+C leaves it.
    async function openWithClipboard() {
      const { page } = await openDevTools(['fido2'])
      await browser!.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(shell!.url).origin })
      await tool(page, 'jwt')
      await page.locator('[data-testid=dev-jwt-signature]').waitFor()
      return page
    }
    const setClipboard = (page: Page, text: string) => page.evaluate((t) => navigator.clipboard.writeText(t), text)
    const readClipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText())
    async function loadBlob(page: Page) {
      await page.locator('[data-testid=dev-jwt-file-input]').setInputFiles(BLOB)
      await expect.poll(() => page.locator('[data-testid=dev-jwt-cert]').count(), { timeout: 20_000 }).toBe(2)
      await page.locator('[data-testid=dev-jwt-input-preview]').click()
    }
    const field = (page: Page) => page.locator('[data-testid=dev-jwt-input]')

    it('Ctrl+A there selects the token, which Ctrl+C copies, Ctrl+V replaces and Backspace or Delete empties', async () => {
      const page = await openWithClipboard()
      const token = readFileSync(BLOB, 'utf8').trim()
      await loadBlob(page)
      expect(await focused(page)).toBe('dev-jwt-input-preview')
      await page.keyboard.press('Control+a')
      expect(await page.evaluate(() => String(document.getSelection()).length)).toBeLessThan(1000) // the box, not the page
      await page.keyboard.press('Control+c')
      const copied = await readClipboard(page)
      console.log(`Ctrl+A, Ctrl+C in the long token's box: ${copied.length} characters copied of ${token.length}`)
      expect(copied === token).toBe(true)

      await setClipboard(page, 'x.y.z')
      await page.keyboard.press('Control+a')
      await page.keyboard.press('Control+v')
      await expect.poll(() => field(page).inputValue()).toBe('x.y.z')
      expect(await focused(page)).toBe('dev-jwt-input')

      for (const key of ['Backspace', 'Delete']) {
        await loadBlob(page)
        await page.keyboard.press('Control+a')
        await page.keyboard.press(key)
        await expect.poll(() => field(page).inputValue()).toBe('')
        expect(await page.locator('[data-testid=dev-jwt-cert]').count()).toBe(0)
        expect(await focused(page)).toBe('dev-jwt-input')
      }
    })

    it('the field and the preview take each other\'s focus as they swap, and the emptied field takes it after Clear', async () => {
      const page = await openWithClipboard()
      // A paste the field takes itself that makes the token long.
      await field(page).fill('h'.repeat(40_000))
      await page.keyboard.press('Control+End')
      await setClipboard(page, 'p'.repeat(40_000))
      await page.keyboard.press('Control+v')
      await page.locator('[data-testid=dev-jwt-input-long]').waitFor()
      expect(await page.locator('[data-testid=dev-jwt-input-long]').textContent()).toContain('80,000 characters')
      expect(await focused(page)).toBe('dev-jwt-input-preview')
      // A short paste over the preview brings the field back.
      await setClipboard(page, 'x.y.z')
      await page.keyboard.press('Control+v')
      await expect.poll(() => field(page).inputValue()).toBe('x.y.z')
      expect(await focused(page)).toBe('dev-jwt-input')
      // A long paste the page takes in place of the field.
      await setClipboard(page, 'q'.repeat(70_000))
      await page.keyboard.press('Control+v')
      await page.locator('[data-testid=dev-jwt-input-long]').waitFor()
      expect(await focused(page)).toBe('dev-jwt-input-preview')
      // Clear disables itself: the empty field has the focus, and a paste goes there.
      await page.locator('[data-testid=dev-jwt-clear]').click()
      await expect.poll(() => field(page).inputValue()).toBe('')
      expect(await focused(page)).toBe('dev-jwt-input')
      await setClipboard(page, 'a.b.c')
      await page.keyboard.press('Control+v')
      await expect.poll(() => field(page).inputValue()).toBe('a.b.c')
    })
  })

  it('converts the sample object to CBOR and back', async () => {
    const { page } = await openDevTools(['fido2'])
    await tool(page, 'converter')
    await page.locator('[data-testid=dev-converter-mode-encode]').click()
    await page.locator('[data-testid=dev-converter-sample]').click()
    const output = page.locator('[data-testid=dev-converter-output]')
    await expect.poll(() => output.textContent(), { timeout: 10_000 }).toBe(
      'a466616374697665f563616765181e646e616d6565416c6963656474616773826561646d696e6475736572',
    )
    const hex = (await output.textContent())!
    await page.locator('[data-testid=dev-converter-mode-decode]').click()
    await page.locator('[data-testid=dev-converter-decode-input]').fill(hex)
    await expect.poll(async () => JSON.parse((await output.textContent()) ?? 'null'), { timeout: 10_000 }).toEqual({
      active: true,
      age: 30,
      name: 'Alice',
      tags: ['admin', 'user'],
    })
    expect(await page.locator('[data-testid=dev-converter-bytes]').textContent()).toBe('(43 bytes)')
  })

  it('answers JSON and a token nested 100,000 levels deep with the parse failure, then goes on working', async () => {
    const opened = await openDevTools(['fido2'])
    const { page } = opened
    const deep = '['.repeat(100_000) + ']'.repeat(100_000)
    await tool(page, 'converter')
    await page.locator('[data-testid=dev-converter-mode-encode]').click()
    const input = page.locator('[data-testid=dev-converter-encode-input]')
    await input.fill(deep)
    const error = page.locator('[data-testid=dev-converter-error]')
    await expect.poll(() => error.textContent(), { timeout: 10_000 }).toMatch(
      /^JSON のパースに失敗しました: JSON nested deeper than 256 levels at byte offset 256 /,
    )
    await input.fill('[1]')
    await expect.poll(() => page.locator('[data-testid=dev-converter-output]').textContent(), { timeout: 10_000 }).toBe('8101')

    await tool(page, 'jwt')
    const token = Buffer.from(deep).toString('base64url') + '.e30.'
    await page.locator('[data-testid=dev-jwt-input]').fill(token)
    await expect.poll(() => page.locator('[data-testid=dev-jwt-error]').textContent(), { timeout: 10_000 }).toMatch(
      /^ヘッダー JSON のパースに失敗しました: JSON nested deeper than 256 levels/,
    )
    await page.locator('[data-testid=dev-jwt-sample]').click()
    await page.locator('[data-testid=dev-jwt-signature]').waitFor({ timeout: 10_000 })
    expect(await page.locator('[data-testid=dev-jwt-error]').count()).toBe(0)
    expectNoMissingMessages(opened)
  })

  it('normalises an AAGUID, refuses an invalid one and reports a model that is not in the database', async () => {
    const { page } = await openDevTools(['fido2'])
    await tool(page, 'aaguid')
    const input = page.locator('[data-testid=dev-aaguid-input]')
    await input.fill('2FC0579F-8113-47EA-B116-E804DB9950B')
    await page.locator('[data-testid=dev-aaguid-invalid]').waitFor()
    expect(await page.locator('[data-testid=dev-aaguid-search]').isDisabled()).toBe(true)
    await input.fill(' 2FC0579F 8113 47EA B116 E804DB9950B5 ')
    expect(await page.locator('[data-testid=dev-aaguid-normalized]').textContent()).toBe('2fc0579f-8113-47ea-b116-e804db9950b5')
    await input.press('Enter')
    await page.locator('[data-testid=dev-aaguid-not-found]').waitFor({ timeout: 10_000 })
    expect(await page.locator('[data-testid=dev-aaguid-not-found]').textContent()).toBe('No matching model was found in the MDS database.')
  })
})
