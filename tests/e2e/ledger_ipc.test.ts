// The key ledger's commands through the browser-test build's bridge on virtual keys, with the person at the
// key played by the shell's `user` control.
import { afterEach, describe, expect, it } from 'vitest'
import { endStarted, httpRequest, startShell, type TestShell } from './harness'

let shell: TestShell | undefined

afterEach(endStarted)

async function ipc(cmd: string, args: Record<string, unknown> = {}): Promise<{ ok: boolean; value?: any; error?: string }> {
  const reply = await httpRequest(shell!, { method: 'POST', path: '/ipc', body: JSON.stringify({ cmd, args }) })
  return JSON.parse(reply.body)
}

const details = { nickname: 'key', colorTag: '#3B82F6', memo: '', tags: [] as string[], pin: '123456' }

describe('key ledger over the bridge', () => {
  it('registers once, recognises the key again, and names no other record when the key will not say', async () => {
    shell = await startShell({ virtualKeys: ['fido2-pin', 'fido2-pin'] })
    const status = await ipc('get_device_status')
    const [first, second] = status.value.devices.map((d: { id: string }) => d.id)

    expect((await ipc('select_device', { deviceId: second })).ok).toBe(true)
    const other = await ipc('register_key', { ...details, nickname: 'other' })
    expect(other).toMatchObject({ ok: true, value: { isAlreadyRegistered: false } })

    expect((await ipc('select_device', { deviceId: first })).ok).toBe(true)
    const registered = await ipc('register_key', details)
    expect(registered).toMatchObject({ ok: true, value: { isAlreadyRegistered: false } })
    const again = await ipc('register_key', { ...details, nickname: 'ignored' })
    expect(again).toMatchObject({ ok: true, value: { isAlreadyRegistered: true, record: { id: registered.value.record.id } } })

    // One touch refuses the exclusion list; the person then denies the request that asks which anchor it is.
    expect((await shell.control('user', { script: 'deny', path: first })).ok).toBe(true)
    expect((await shell.control('user', { script: 'touch-now', once: true, path: first })).ok).toBe(true)
    const refused = await ipc('register_key', details)
    expect(refused).toEqual({ ok: false, error: 'ALREADY_REGISTERED: このセキュリティキーは既にキー管理に登録されています。' })

    expect((await shell.control('user', { script: 'touch-now', path: first })).ok).toBe(true)
    const identified = await ipc('identify_connected_key', { pin: '123456' })
    expect(identified).toMatchObject({ ok: true, value: { id: registered.value.record.id, nickname: 'key' } })
    const ledger = await ipc('get_registered_keys')
    expect(ledger.value.map((r: { nickname: string }) => r.nickname)).toEqual(['other', 'key'])
  })
})
