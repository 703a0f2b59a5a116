// The ledger file in a test shell's data directory: written before a page opens, read back after it acted.
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { endAfterTest, type TestShell } from './harness'

// The application data directory the shell keeps under its --data-dir.
export function appData(shell: TestShell): string {
  return join(shell.dataDir, 'com.corvyn.keystead-manager')
}

// A record as keys.json holds it, of the virtual key's model, registered at the start of 2026.
export function ledgerRecord(id: string, nickname: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    credentialId: `cred-${id}`,
    protocol: 'ctap2',
    rpId: 'keys.keystead.corvyn.app',
    nickname,
    colorTag: '#3B82F6',
    memo: '',
    tags: [],
    productName: 'Corvyn Virtual FIDO2',
    aaguid: '',
    registeredAt: '2026-01-01T00:00:00+00:00',
    lastConnectedAt: '',
    ...extra,
  }
}

// Record `i` of a numbered ledger: ids in order, registered a minute apart (record 0 first), a memo on every third.
export const numberedRecordId = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`

export function numberedLedger(count: number) {
  return Array.from({ length: count }, (_, i) =>
    ledgerRecord(numberedRecordId(i), `Key ${i}`, {
      credentialId: i.toString(16).padStart(64, '0'),
      memo: i % 3 === 0 ? `Desk ${i}` : '',
      tags: [`team-${i % 20}`],
      registeredAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
    }),
  )
}

export function seedLedger(shell: TestShell, records: unknown[]) {
  mkdirSync(appData(shell), { recursive: true })
  writeFileSync(join(appData(shell), 'keys.json'), JSON.stringify({ version: 1, keys: records }, null, 2))
}

export function storedRecords(shell: TestShell): Array<{ id: string; nickname: string; memo: string }> {
  return JSON.parse(readFileSync(join(appData(shell), 'keys.json'), 'utf8')).keys
}

// Holds the lock on the shell's data directory from another process, as another window changing a data file holds
// it, until the answered function lets go: the shell's own changes to the data files wait for it meanwhile.
export async function holdDataFilesLock(shell: TestShell): Promise<() => Promise<void>> {
  const holder = spawn('flock', [appData(shell), 'sh', '-c', 'echo held; exec cat'], { stdio: ['pipe', 'pipe', 'inherit'] })
  const ended = once(holder, 'exit')
  await new Promise<void>((resolve, reject) => {
    holder.stdout!.once('data', () => resolve())
    holder.once('exit', (code) => reject(new Error(`flock ended (${code}) before it held the lock`)))
  })
  const release = async () => {
    if (holder.exitCode === null && holder.signalCode === null) {
      holder.stdin!.end()
      await ended
    }
  }
  endAfterTest(release)
  return release
}
