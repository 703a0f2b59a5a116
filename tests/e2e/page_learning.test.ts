// The training screen and its certificate in chromium against the test shell.
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, launchBrowser, startShell, type Browser, type TestShell } from './harness'
import { expectNoMissingMessages, openPage } from './page'

let shell: TestShell | undefined
let browser: Browser | undefined

afterEach(endStarted)

const LESSON_IDS = [
  'password-phishing',
  'auth-factors-totp',
  'fido-anti-phishing',
  'what-is-security-key',
  'pin-role',
  'biometrics-role',
  'pin-block',
  'reset',
  'spare-and-lost',
  'register-and-authenticate',
]

describe('training', () => {
  it('completes a lesson by answering its quiz, and the header badge counts it', async () => {
    shell = await startShell()
    browser = await launchBrowser()
    const opened = await openPage(browser, shell, { settled: true, locale: 'en' })
    const { page } = opened
    await page.click('[data-tab=learning]')
    await page.click('[data-lesson=reset]')
    await page.click('[data-question="0"] [data-choice="0"]')
    await page.waitForSelector('[data-testid=quiz-incorrect]')
    await page.click('[data-testid=quiz-retry]')
    await page.click('[data-question="0"] [data-choice="1"]')
    await page.waitForSelector('[data-testid=lesson-completed]')
    expect(await page.evaluate(() => localStorage.getItem('corvyn-learning-progress'))).toBe('["reset"]')
    await page.click('[data-testid=learning-back]')
    expect(await page.locator('[data-testid=learning-progress]').textContent()).toContain('1 / 10 training modules completed')
    expectNoMissingMessages(opened)
  })

  it('saves the certificate as a one-page PDF through the save dialog', async () => {
    shell = await startShell({ virtualKeys: [] })
    browser = await launchBrowser()
    const target = join(shell.dataDir, 'saved-certificate.pdf')
    const page = await browser.context.newPage()
    await page.addInitScript((ids) => {
      if (sessionStorage.getItem('seeded')) return
      sessionStorage.setItem('seeded', '1')
      localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13', acceptedAt: new Date().toISOString() }))
      localStorage.setItem('corvyn-mds-initial-fetch-attempted', new Date().toISOString())
      localStorage.setItem('corvyn-locale', 'en')
      localStorage.setItem('corvyn-learning-progress', JSON.stringify(ids))
      localStorage.setItem('corvyn-learning-completed-at', '2026-03-15T10:00:00.000Z')
    }, LESSON_IDS)
    await page.goto(shell.url)
    await page.click('[data-tab=learning]')
    await page.click('[data-testid=certificate-open]')
    await page.fill('[data-testid=certificate-name]', 'Alex Morgan')
    await page.click('[data-testid=certificate-save]')
    const answered = await shell.control('save-dialog', { path: target })
    expect(answered).toEqual({
      ok: true,
      value: {
        answeredOpenDialog: true,
        options: { title: 'Save certificate', defaultPath: 'certificate-2026-03-15.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] },
      },
    })
    await page.waitForSelector('text=The certificate has been saved.')
    expect(existsSync(target)).toBe(true)
    expect(readFileSync(target).subarray(0, 8).toString('latin1')).toBe('%PDF-1.4')
    expect(execFileSync('qpdf', ['--check', target]).toString()).toContain('No syntax or stream encoding errors')
    const images = execFileSync('pdfimages', ['-list', target]).toString().trim().split('\n')
    expect(images).toHaveLength(3)
    expect(images[2]).toMatch(/^\s*1\s+0\s+image\s+2339\s+1654\s+rgb\s+3\s+8\s+jpeg\s/)
    const info = execFileSync('pdfinfo', [target]).toString()
    expect(info).toMatch(/^Title:\s+Certificate of Completion - Alex Morgan$/m)
    expect(info).toMatch(/^Author:\s+Alex Morgan$/m)
    expect(info).toMatch(/^Creator:\s+Corvyn Keystead Manager$/m)
    expect(info).toMatch(/^Page size:\s+842 x 595 pts/m)
    expect(info).toMatch(/^Pages:\s+1$/m)
  })
})
