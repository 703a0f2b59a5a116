// Starts a test shell (build/corvyn-test-shell) with a fresh data directory, and Debian's chromium with a
// fresh profile, for one test.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { request } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { BrowserContext } from 'playwright-core'

export const repoRoot = fileURLToPath(new URL('../..', import.meta.url))
export const buildDir = process.env.CORVYN_BUILD_DIR ?? join(repoRoot, 'build')

// playwright-core is installed with the page's packages in web/.
const requireFromWeb = createRequire(join(repoRoot, 'web', 'package.json'))
const { chromium } = requireFromWeb('playwright-core') as typeof import('playwright-core')

export interface TestShell {
  url: string // the READY address, with the token
  origin: string // http://127.0.0.1:PORT
  port: number
  token: string
  dataDir: string
  pid: number
  output: () => string
  // The shell's exit code and the time (Date.now()) it ended.
  exited: Promise<{ code: number | null; at: number }>
  // POST /test/NAME with the token; the reply envelope.
  control: (name: string, body?: unknown) => Promise<{ ok: boolean; value?: unknown; error?: string }>
  stop: () => Promise<void>
}

// What the tests started and have not ended: ended after each test, newest first, so a browser closes before
// the shell it talks to. Ending twice does nothing, so a test may also stop what it started itself.
const started: Array<() => Promise<void>> = []

export async function endStarted(): Promise<void> {
  while (started.length) await started.pop()!()
}

// Ends something else a test started (a helper process, say) with what it started before it.
export function endAfterTest(end: () => Promise<void>): void {
  started.push(end)
}

export async function startShell(options: { virtualKeys?: string[]; args?: string[] } = {}): Promise<TestShell> {
  const dataDir = mkdtempSync(join(tmpdir(), 'corvyn-e2e-'))
  const args = ['--data-dir', dataDir]
  for (const profile of options.virtualKeys ?? []) args.push('--virtual-key', profile)
  args.push(...(options.args ?? []))
  const child: ChildProcess = spawn(join(buildDir, 'corvyn-test-shell'), args, { stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  child.stderr!.on('data', (chunk) => (output += chunk))
  const exited = new Promise<{ code: number | null; at: number }>((resolve) =>
    child.once('exit', (code) => resolve({ code, at: Date.now() })),
  )
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`test shell did not get ready:\n${output}`)), 20_000)
    child.stdout!.on('data', (chunk) => {
      output += chunk
      const ready = /READY (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(output)
      if (ready) {
        clearTimeout(timer)
        resolve(ready[1])
      }
    })
    child.on('exit', (code) => reject(new Error(`test shell ended (${code}):\n${output}`)))
  })
  const parsed = new URL(url)
  const token = parsed.searchParams.get('token')!
  const shell: TestShell = {
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    token,
    dataDir,
    pid: child.pid!,
    output: () => output,
    exited,
    control: async (name, body = {}) => {
      const reply = await httpRequest(shell, { method: 'POST', path: `/test/${name}`, body: JSON.stringify(body) })
      return JSON.parse(reply.body)
    },
    stop: async () => {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve))
        child.kill('SIGTERM')
        await ended
      }
      rmSync(dataDir, { recursive: true, force: true })
    },
  }
  started.push(shell.stop)
  return shell
}

export interface RawReply {
  status: number
  headers: Record<string, string | string[] | undefined>
  body: string
  bytes: Buffer
}

// One HTTP request to the shell with full control of the headers (Host included); the token header is
// added unless `token` is null.
export function httpRequest(
  shell: TestShell,
  options: { method?: string; path: string; headers?: Record<string, string>; body?: string; token?: string | null },
): Promise<RawReply> {
  const headers: Record<string, string> = { Host: `127.0.0.1:${shell.port}`, ...(options.headers ?? {}) }
  const token = options.token === undefined ? shell.token : options.token
  if (token !== null) headers['X-Corvyn-Token'] = token
  if (options.body !== undefined) headers['Content-Type'] = 'application/json'
  return new Promise((resolve, reject) => {
    const req = request(
      { host: '127.0.0.1', port: shell.port, method: options.method ?? 'GET', path: options.path, headers },
      (res) => {
        const chunks: Buffer[] = []
        res.on('data', (c) => chunks.push(c))
        res.on('end', () => {
          const bytes = Buffer.concat(chunks)
          resolve({ status: res.statusCode ?? 0, headers: res.headers, body: bytes.toString('utf8'), bytes })
        })
      },
    )
    req.on('error', reject)
    if (options.body !== undefined) req.write(options.body)
    req.end()
  })
}

export interface Browser {
  context: BrowserContext
  close: () => Promise<void>
}

// Debian's chromium, headless, with a fresh profile and nothing that reaches the network on its own.
export async function launchBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'corvyn-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVYN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  const browser = {
    context,
    close: async () => {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
  started.push(browser.close)
  return browser
}
