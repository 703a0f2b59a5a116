// The page in chromium against the browser-test build: it loads from the embedded table, its calls come back
// as resolved values or plain error texts, device events reach it, and strangers are turned away.
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { brotliDecompressSync } from 'node:zlib'
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, buildDir, httpRequest, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { appData, numberedLedger, seedLedger } from './ledger_files'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

// Records what the page's own listeners subscribe to and receive on the /events stream.
const recordPageEvents = () => {
  const w = window as any
  w.__received = []
  w.__subscriptions = []
  const add = EventSource.prototype.addEventListener
  EventSource.prototype.addEventListener = function (this: EventSource, type: string, listener: any, opts?: any) {
    w.__subscriptions.push([type, this])
    return add.call(this, type, (e: Event) => {
      w.__received.push([type, JSON.parse((e as MessageEvent).data)])
      return typeof listener === 'function' ? listener(e) : listener.handleEvent(e)
    }, opts)
  } as typeof EventSource.prototype.addEventListener
}

describe('the test shell', () => {
  it('serves the page, which mounts without script errors or refused resources', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const page = await browser.context.newPage()
    const errors: string[] = []
    page.on('pageerror', (e) => errors.push(String(e)))
    // Commands still missing in the backend may log their rejections; what matters here is the page itself.
    page.on('console', (m) => /Content Security Policy|Refused to|Failed to load resource/.test(m.text()) && errors.push(m.text()))
    const response = await page.goto(shell.url)
    expect(response?.status()).toBe(200)
    expect(response?.headers()['content-security-policy']).toContain("default-src 'self'")
    await page.waitForFunction(() => (document.querySelector('#app')?.children.length ?? 0) > 0)
    expect(await page.title()).toBe('Corvyn Keystead Manager')
    expect(errors).toEqual([])
  })

  it('answers calls from the page: values, and plain error texts for failures', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const page = await browser.context.newPage()
    await page.goto(shell.url)
    const call = (cmd: string, args: unknown) =>
      page.evaluate(
        async ([cmd, args, token]) => {
          const res = await fetch('/ipc', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Corvyn-Token': token as string },
            body: JSON.stringify({ cmd, args }),
          })
          return res.json()
        },
        [cmd, args, shell!.token],
      )
    const status = await call('get_device_status', {})
    expect(status.ok).toBe(true)
    expect(status.value).toMatchObject({ connected: true, deviceCount: 1 })
    expect(await call('plugin:app|version', {})).toEqual({ ok: true, value: '1.0.0' })
    expect(await call('no_such_command', {})).toEqual({ ok: false, error: 'Command no_such_command not found' })
    const refused = await call('plugin:opener|open_url', { url: 'file:///etc/passwd' })
    expect(refused.ok).toBe(false)
    expect(typeof refused.error).toBe('string')
  })

  it('lets a test answer the save dialog the page opened', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const page = await browser.context.newPage()
    await page.goto(shell.url)
    const save = (defaultPath: string) =>
      page.evaluate(async (args) => {
        const res = await fetch('/ipc', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ cmd: 'plugin:dialog|save', args }),
        })
        return res.json()
      }, { title: 'Export', defaultPath, filters: [{ name: 'CSV', extensions: ['csv'] }] })
    // The control waits for the dialog the page is opening.
    const chosen = save('keys.csv')
    // It reports the options the page opened the dialog with.
    expect(await shell.control('save-dialog', { path: '/tmp/chosen.csv' })).toEqual({
      ok: true,
      value: {
        answeredOpenDialog: true,
        options: { title: 'Export', defaultPath: 'keys.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
      },
    })
    expect(await chosen).toEqual({ ok: true, value: '/tmp/chosen.csv' })
    // No dialog opens: the answer is kept for the next one; null is a cancelled dialog.
    expect(await shell.control('save-dialog', { path: null })).toEqual({ ok: true, value: { answeredOpenDialog: false } })
    expect(await save('other.csv')).toEqual({ ok: true, value: null })
  })

  it('tells the page when a virtual key is unplugged', async () => {
    shell = await startShell({ virtualKeys: ['fido2'] })
    browser = await launchBrowser()
    const page = await browser.context.newPage()
    await page.addInitScript(recordPageEvents)
    await page.goto(shell.url)
    // The page subscribes once it has loaded the device status; the key goes once the stream is open.
    await page.waitForFunction(() =>
      (window as any).__subscriptions.some(
        ([type, source]: [string, EventSource]) => type === 'device-status-changed' && source.readyState === 1,
      ),
    )
    expect(await shell.control('unplug')).toMatchObject({ ok: true })
    await page.waitForFunction(
      () => (window as any).__received.some(([name, p]: [string, any]) => name === 'device-status-changed' && !p.connected),
      undefined,
      { timeout: 10_000 },
    )
    const received = await page.evaluate(() => (window as any).__received)
    const last = received.filter(([name]: [string]) => name === 'device-status-changed').at(-1)[1]
    expect(last).toMatchObject({ connected: false, deviceCount: 0, devices: [], serviceUnavailable: false })
  })

  it('refuses requests without the token, from a foreign origin or for a foreign host', async () => {
    shell = await startShell()
    const ipc = { method: 'POST', path: '/ipc', body: '{"cmd":"plugin:app|name"}' }
    expect((await httpRequest(shell, ipc)).status).toBe(200)
    expect((await httpRequest(shell, { ...ipc, headers: { Origin: shell.origin } })).status).toBe(200)

    const refused = [
      await httpRequest(shell, { ...ipc, token: null }),
      await httpRequest(shell, { ...ipc, token: 'f'.repeat(48) }),
      await httpRequest(shell, { ...ipc, token: shell.token.slice(0, -1) }),
      await httpRequest(shell, { path: '/', token: null }),
      await httpRequest(shell, { path: '/events', token: null }),
      await httpRequest(shell, { ...ipc, headers: { Origin: 'http://evil.example' } }),
      await httpRequest(shell, { ...ipc, headers: { Origin: `http://localhost:${shell.port}` } }),
      await httpRequest(shell, { ...ipc, headers: { Origin: 'null' } }),
      await httpRequest(shell, { ...ipc, headers: { Host: `evil.example:${shell.port}` } }),
      await httpRequest(shell, { ...ipc, headers: { Host: `localhost:${shell.port}` } }),
      await httpRequest(shell, { ...ipc, headers: { Host: '127.0.0.1' } }),
    ]
    expect(refused.map((r) => r.status)).toEqual(refused.map(() => 403))
    expect(refused.every((r) => !r.body.includes('Corvyn Keystead Manager'))).toBe(true)

    // A refused request never learns the token, not even when it names one.
    const guesses = [
      await httpRequest(shell, { path: '/?token=guess', token: null }),
      await httpRequest(shell, { path: `/?token=${shell.token}`, token: null, headers: { Host: `evil.example:${shell.port}` } }),
    ]
    for (const reply of [...refused, ...guesses]) {
      expect(reply.status).toBe(403)
      expect(JSON.stringify(reply.headers) + reply.body).not.toContain(shell.token)
    }
    const opened = await httpRequest(shell, { path: `/?token=${shell.token}`, token: null })
    expect(opened.status).toBe(200)
    expect(String(opened.headers['set-cookie'])).toContain('HttpOnly; SameSite=Strict')

    // The token in the query does as well as the header.
    const byQuery = await httpRequest(shell, { ...ipc, path: `/ipc?token=${shell.token}`, token: null })
    expect(JSON.parse(byQuery.body)).toEqual({ ok: true, value: 'Corvyn Keystead Manager' })
  })

  it('serves every file of the page build from its table, with its MIME type', async () => {
    shell = await startShell()
    const pageDir = join(buildDir, 'src', 'page')
    const files: string[] = []
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const full = join(dir, name)
        if (statSync(full).isDirectory()) walk(full)
        else files.push('/' + relative(pageDir, full).split('\\').join('/'))
      }
    }
    walk(pageDir)
    expect(files).toContain('/index.html')
    expect(files.some((f) => /^\/assets\/index-[\w-]+\.js$/.test(f))).toBe(true)
    expect(files.some((f) => /^\/assets\/index-[\w-]+\.css$/.test(f))).toBe(true)
    const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
      '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' }
    for (const file of files) {
      const reply = await httpRequest(shell, { path: file })
      expect(reply.status, file).toBe(200)
      expect(reply.bytes.equals(readFileSync(join(pageDir, file))), file).toBe(true)
      const ext = file.slice(file.lastIndexOf('.'))
      if (types[ext]) expect(reply.headers['content-type'], file).toBe(types[ext])
    }
    expect((await httpRequest(shell, { path: '/no-such-file.js' })).status).toBe(404)
  })

  it('sends the stored Brotli bytes as they are to a client that accepts br, decompressed to any other', async () => {
    shell = await startShell()
    const pageDir = join(buildDir, 'src', 'page')
    const bundle = readdirSync(join(pageDir, 'assets')).find((f) => /^index-[\w-]+\.js$/.test(f))!
    const original = readFileSync(join(pageDir, 'assets', bundle))
    const cases: Array<{ accept: string | null; br: boolean }> = [
      { accept: 'gzip, deflate, br, zstd', br: true },
      { accept: 'BR', br: true },
      { accept: 'br;q=0.5, gzip', br: true },
      { accept: 'br;q=0', br: false },
      { accept: 'br ; q=0.000, identity', br: false },
      { accept: 'identity', br: false },
      { accept: 'brotli, xbr', br: false },
      { accept: null, br: false },
    ]
    for (const c of cases) {
      const headers: Record<string, string> = c.accept === null ? {} : { 'Accept-Encoding': c.accept }
      const reply = await httpRequest(shell, { path: `/assets/${bundle}`, headers })
      expect(reply.status, String(c.accept)).toBe(200)
      expect(reply.headers['vary'], String(c.accept)).toBe('Accept-Encoding')
      expect(reply.headers['content-type'], String(c.accept)).toBe('text/javascript')
      if (c.br) {
        expect(reply.headers['content-encoding'], String(c.accept)).toBe('br')
        // One layer of Brotli: decompressed once, it is the file itself.
        expect(brotliDecompressSync(reply.bytes).equals(original), String(c.accept)).toBe(true)
      } else if (reply.headers['content-encoding'] !== undefined) {
        // A client that only takes gzip may get the file gzipped by the server, never Brotli.
        expect(reply.headers['content-encoding'], String(c.accept)).not.toBe('br')
      } else {
        expect(reply.bytes.equals(original), String(c.accept)).toBe(true)
      }
    }
  })
})

const ledgerCall = { method: 'POST', path: '/ipc', body: '{"cmd":"get_registered_keys","args":{}}' }

describe('replies to the page\'s calls', () => {
  it('sends them uncompressed to a client that accepts compression, a ledger of 10,000 records included', async () => {
    shell = await startShell()
    seedLedger(shell, numberedLedger(10_000))
    // Chromium's own Accept-Encoding.
    const reply = await httpRequest(shell, { ...ledgerCall, headers: { 'Accept-Encoding': 'gzip, deflate, br, zstd' } })
    expect(reply.status).toBe(200)
    expect(reply.headers['content-encoding']).toBeUndefined()
    expect(Number(reply.headers['content-length'])).toBe(reply.bytes.length)
    const envelope = JSON.parse(reply.body)
    expect(envelope.ok).toBe(true)
    expect(envelope.value).toHaveLength(10_000)
    expect(envelope.value[9999]).toMatchObject({ nickname: 'Key 9999', tags: ['team-19'] })
  })

  it('answers with U+FFFD where a file held bytes that are not UTF-8, and logs them so', async () => {
    shell = await startShell()
    const text = Buffer.from(JSON.stringify({ version: 1, keys: numberedLedger(2) }))
    text[text.indexOf('Key 1') + 4] = 0xff
    mkdirSync(appData(shell), { recursive: true })
    writeFileSync(join(appData(shell), 'keys.json'), text)
    const reply = await httpRequest(shell, ledgerCall)
    expect(reply.status).toBe(200)
    const envelope = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(reply.bytes))
    expect(envelope.ok).toBe(false)
    expect(envelope.error).toContain('keys.json')
    expect(envelope.error).toContain('\uFFFD')
    const log = readFileSync(join(appData(shell), 'logs', 'app.log'))
    const lines = new TextDecoder('utf-8', { fatal: true }).decode(log)
    expect(lines).toMatch(/WARN.*keys\.json.*\uFFFD/)
  })
})
