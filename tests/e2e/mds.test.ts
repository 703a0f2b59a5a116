// The model database on the page, in chromium against the test shell: the dialog's download, its refusals,
// the first run, and a key named by its model. The test shell downloads from a loopback server of this
// test, over plain http on 127.0.0.1, a token signed by a throwaway chain.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { endStarted, buildDir, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

const VIRTUAL_FIDO2_AAGUID = 'C07F1710-5A6E-4B11-9E1A-3C22410D0001'
const payload = {
  legalHeader: 'Test legal header: use for tests only.',
  no: 7,
  nextUpdate: '2020-01-01',
  entries: [
    {
      aaguid: VIRTUAL_FIDO2_AAGUID,
      metadataStatement: { description: 'Virtual Model', friendlyNames: { 'en-US': 'Corvyn Model EN', 'ja-JP': 'コーヴィン モデル' } },
      statusReports: [{ status: 'FIDO_CERTIFIED_L1' }],
    },
    { aaguid: '0132d110-bf4e-4208-a403-ab4f5f12efe5', metadataStatement: { description: 'Other Model' } },
  ],
}

// What the loopback server answers: the token, a 429, or the token after the test releases it.
type Mode = 'blob' | 'busy' | 'held'
let mode: Mode = 'blob'
let held: Array<() => void> = []
let server: Server
let endpoint = ''
let blob = ''
let work = ''
let requests = 0

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'corvyn-e2e-mds-'))
  writeFileSync(join(work, 'payload.json'), JSON.stringify(payload))
  execFileSync(join(buildDir, 'corvyn-mds-blob'), [
    '--payload', join(work, 'payload.json'), '--blob', join(work, 'blob.jwt'), '--anchor', join(work, 'anchor.der'),
  ])
  blob = readFileSync(join(work, 'blob.jwt'), 'utf8')
  server = createServer((_req, res) => {
    requests++
    if (mode === 'busy') {
      res.writeHead(429).end()
    } else if (mode === 'held') {
      held.push(() => res.end(blob))
    } else {
      res.end(blob)
    }
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  endpoint = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/`
})

afterAll(async () => {
  await new Promise((resolve) => server.close(resolve))
  rmSync(work, { recursive: true, force: true })
})

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(async () => {
  for (const release of held) release()
  held = []
  mode = 'blob'
  await endStarted()
})

function shellArgs() {
  return ['--mds-endpoint', endpoint, '--mds-anchor', join(work, 'anchor.der'), '--mds-signer', 'mds.test.example']
}

describe('the model database dialog', () => {
  it('downloads, shows the rows, the stale box and the legal header, then reports the data as current', async () => {
    shell = await startShell({ args: shellArgs() })
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await page.click('[data-testid=open-mds]')
    await page.locator('[data-testid=mds-not-fetched]').waitFor()
    expect(await page.locator('[data-testid=mds-stale]').count()).toBe(0)

    await page.click('[data-testid=mds-update]')
    const feedback = page.locator('[data-testid=mds-feedback]')
    await expect.poll(() => feedback.textContent(), { timeout: 15_000 }).toContain('The model database has been updated to the latest data.')
    expect(await page.locator('[data-testid=mds-no]').textContent()).toBe('7')
    expect(await page.locator('[data-testid=mds-entry-count]').textContent()).toBe('2 models')
    expect(await page.locator('[data-testid=mds-next-update]').textContent()).toBe('2020-01-01')
    expect(await page.locator('[data-testid=mds-legal-header]').textContent()).toContain('Test legal header: use for tests only.')
    expect(await page.locator('[data-testid=mds-stale]').textContent()).toContain('The next scheduled update date has passed.')

    await page.click('[data-testid=mds-update]')
    await expect.poll(() => feedback.textContent(), { timeout: 15_000 }).toContain('The model database is already up to date.')

    mode = 'busy'
    await page.click('[data-testid=mds-update]')
    await expect.poll(() => feedback.textContent(), { timeout: 15_000 }).toContain(
      'The FIDO Alliance server is temporarily limiting downloads.',
    )
    expectNoMissingMessages(opened)
  })

  it('cannot be closed while a download is under way', async () => {
    shell = await startShell({ args: shellArgs() })
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { settled: true, locale: 'ja' })
    await page.click('[data-testid=open-mds]')
    mode = 'held'
    const before = requests
    await page.click('[data-testid=mds-update]')
    await expect.poll(() => requests, { timeout: 10_000 }).toBe(before + 1)
    expect(await page.locator('[data-testid=mds-update]').textContent()).toContain('取得しています...')
    for (const id of ['mds-update', 'mds-close', 'dialog-close']) {
      expect(await page.locator(`[data-testid=${id}]`).isDisabled(), id).toBe(true)
    }
    await page.keyboard.press('Escape')
    await page.mouse.click(5, 5)
    expect(await page.locator('[data-testid=mds-dialog]').count()).toBe(1)

    for (const release of held) release()
    held = []
    await expect.poll(() => page.locator('[data-testid=mds-feedback]').textContent(), { timeout: 15_000 }).toContain(
      '機種データベースを最新のデータに更新しました。',
    )
    await page.click('[data-testid=mds-close]')
    await expect.poll(() => page.locator('[data-testid=mds-dialog]').count()).toBe(0)
  })

  it('names the connected key by its model once the database knows it', async () => {
    shell = await startShell({ virtualKeys: ['fido2'], args: shellArgs() })
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { settled: true, locale: 'en' })
    // The key details' heading.
    const header = page.locator('[data-testid=dashboard-device-name]')
    await expect.poll(() => header.textContent(), { timeout: 10_000 }).toContain('Corvyn Virtual FIDO2')
    expect(await page.locator('[data-testid=dashboard-mds-hint]').count()).toBe(1)
    await page.click('[data-testid=open-mds]')
    await page.click('[data-testid=mds-update]')
    await expect.poll(() => header.textContent(), { timeout: 15_000 }).toContain('Corvyn Model EN')
    // The key details' model block reads the summary: the model's certification from its status report.
    await page.click('[data-testid=mds-close]')
    await expect.poll(() => page.locator('[data-testid=dashboard-certification]').textContent(), { timeout: 10_000 }).toContain('FIDO Certified Level 1')
    expect(await page.locator('[data-testid=dashboard-mds-hint]').count()).toBe(0)
  })
})

describe('the first run', () => {
  async function agreeToTerms(page: import('playwright-core').Page) {
    await page.locator('[data-testid=terms-gate]').waitFor()
    await page.click('[data-testid=terms-checkbox]')
    await page.click('[data-testid=terms-agree]')
  }

  it('downloads the database while welcoming', async () => {
    shell = await startShell({ args: shellArgs() })
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { locale: 'en' })
    await agreeToTerms(page)
    const status = page.locator('[data-testid=welcome-status]')
    await expect.poll(() => status.textContent(), { timeout: 15_000 }).toContain('Model database setup is complete!')
    await page.click('[data-testid=welcome-start]')
    await page.click('[data-testid=open-mds]')
    await expect.poll(() => page.locator('[data-testid=mds-no]').textContent()).toBe('7')
  })

  it('shows the mapped failure and succeeds on retry', async () => {
    mode = 'busy'
    shell = await startShell({ args: shellArgs() })
    browser = await launchBrowser()
    const { page } = await openPage(browser, shell, { locale: 'ja' })
    await agreeToTerms(page)
    const status = page.locator('[data-testid=welcome-status]')
    await expect.poll(() => status.textContent(), { timeout: 15_000 }).toContain(
      'FIDO Alliance のサーバーが一時的に取得を制限しています。',
    )
    mode = 'blob'
    await status.locator('button').click()
    await expect.poll(() => status.textContent(), { timeout: 15_000 }).toContain('機種データベースの準備が完了しました！')
  })
})
