// What the page benchmarks share: the browser-test shell they run the page against, Debian's chromium as they
// launch it, and the page's first-run state passed over.
import { spawn } from 'node:child_process'
import { join } from 'node:path'

// Starts the browser-test shell of `buildDir` on `dataDir`; resolves once it prints the address it serves the
// page on (fails if it ends first). The caller ends the shell.
export async function startShell(buildDir, dataDir) {
  const shell = spawn(join(buildDir, 'corvyn-test-shell'), ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] })
  const url = await new Promise((done, fail) => {
    let out = ''
    shell.stdout.on('data', (c) => {
      out += c
      const m = /READY (\S+)/.exec(out)
      if (m) done(m[1])
    })
    shell.on('exit', (code) => fail(new Error(`test shell ended (${code})`)))
  })
  return { shell, url }
}

// Launch options for chromium: headless, without the sandbox, the GPU or its own background traffic.
export const chromiumOptions = {
  executablePath: process.env.CORVYN_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
}

// An init script for the page: the terms accepted, the first metadata download already tried, English.
export function skipFirstRun() {
  localStorage.setItem('corvyn-terms-accepted', JSON.stringify({ version: '2026-10-13', acceptedAt: new Date().toISOString() }))
  localStorage.setItem('corvyn-mds-initial-fetch-attempted', new Date().toISOString())
  localStorage.setItem('corvyn-locale', 'en')
}
