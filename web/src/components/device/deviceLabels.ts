import type { ConnectedDeviceDto } from '@/types/device'

export interface DeviceLabelSources {
  nameFor: (device: ConnectedDeviceDto) => string
  nicknameFor: (device: ConnectedDeviceDto) => string | null
  named: (nickname: string, product: string) => string
  numbered: (product: string, n: number) => string
}

/**
 * Option labels of the key selector, in list order: a ledger nickname with the model, or the model numbered
 * among connected keys of the same name, or the name alone.
 */
export function deviceOptionLabels(devices: ConnectedDeviceDto[], src: DeviceLabelSources): Array<{ id: string; label: string }> {
  const names = devices.map((d) => src.nameFor(d))
  const totals = new Map<string, number>()
  for (const name of names) totals.set(name, (totals.get(name) ?? 0) + 1)
  const seen = new Map<string, number>()
  return devices.map((device, i) => {
    const name = names[i]!
    const n = (seen.get(name) ?? 0) + 1
    seen.set(name, n)
    const nickname = src.nicknameFor(device)
    if (nickname) return { id: device.id, label: src.named(nickname, name) }
    if ((totals.get(name) ?? 0) >= 2) return { id: device.id, label: src.numbered(name, n) }
    return { id: device.id, label: name }
  })
}
