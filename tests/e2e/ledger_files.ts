// The ledger file in a test shell's data directory: written before a page opens, read back after it acted.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { TestShell } from './harness'

// The application data directory the shell keeps under its --data-dir.
export function appData(shell: TestShell): string {
  return join(shell.dataDir, 'com.corvyn.keystead-manager')
}

export function seedLedger(shell: TestShell, records: unknown[]) {
  mkdirSync(appData(shell), { recursive: true })
  writeFileSync(join(appData(shell), 'keys.json'), JSON.stringify({ version: 1, keys: records }, null, 2))
}

export function storedRecords(shell: TestShell): Array<{ id: string; nickname: string; memo: string }> {
  return JSON.parse(readFileSync(join(appData(shell), 'keys.json'), 'utf8')).keys
}
