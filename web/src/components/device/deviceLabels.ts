import type { ConnectedDeviceDto } from '@/types/device'

export interface DeviceLabelSources {
  nameFor: (device: ConnectedDeviceDto) => string
  nicknameFor: (device: ConnectedDeviceDto) => string | null
  named: (nickname: string, product: string) => string
  numbered: (product: string, n: number) => string
}

export interface DeviceOptionLabel {
  id: string
  label: string
  // The label in two parts for a narrow place: `head` may be cut short, `tail` (the number that tells two keys of
  // one model apart) always stays visible.
  head: string
  tail: string
}

/**
 * Option labels of the key selector, in list order: a ledger nickname with the model, or the model numbered
 * among connected keys of the same name, or the name alone.
 */
export function deviceOptionLabels(devices: ConnectedDeviceDto[], src: DeviceLabelSources): DeviceOptionLabel[] {
  const names = devices.map((d) => src.nameFor(d))
  const totals = new Map<string, number>()
  for (const name of names) totals.set(name, (totals.get(name) ?? 0) + 1)
  const seen = new Map<string, number>()
  return devices.map((device, i) => {
    const name = names[i]!
    const n = (seen.get(name) ?? 0) + 1
    seen.set(name, n)
    const nickname = src.nicknameFor(device)
    if (nickname) return whole(device.id, src.named(nickname, name))
    if ((totals.get(name) ?? 0) >= 2) {
      const label = src.numbered(name, n)
      const at = label.indexOf(name)
      if (at === 0) return { id: device.id, label, head: name, tail: label.slice(name.length) }
      return whole(device.id, label)
    }
    return whole(device.id, name)
  })
}

function whole(id: string, label: string): DeviceOptionLabel {
  return { id, label, head: label, tail: '' }
}
