export interface CtapVersion {
  major: number
  minor: number
  pre: boolean
}

const FIDO_VERSION = /^FIDO_(\d+)_(\d+)(_PRE)?$/

export function parseCtapVersion(text: string | null | undefined): CtapVersion | null {
  const upper = (text ?? '').trim().toUpperCase()
  if (upper.startsWith('U2F_')) return { major: 1, minor: 0, pre: false }
  const match = FIDO_VERSION.exec(upper)
  if (!match) return null
  return { major: Number(match[1]), minor: Number(match[2]), pre: match[3] !== undefined }
}

export function formatCtapVersion(text: string | null | undefined): string {
  if (!text) return ''
  const v = parseCtapVersion(text)
  if (!v) return text
  if (v.major === 1) return 'CTAP 1 (U2F)'
  return `CTAP ${v.major}.${v.minor}${v.pre ? ' (Pre)' : ''}`
}

function isNewer(a: CtapVersion, b: CtapVersion): boolean {
  if (a.major !== b.major) return a.major > b.major
  if (a.minor !== b.minor) return a.minor > b.minor
  return !a.pre && b.pre
}

/** The label of the newest version the key reports (the first among equals). */
export function primaryCtapVersionLabel(list: string[] | null | undefined): string {
  if (!list || list.length === 0) return ''
  let best: { raw: string; version: CtapVersion } | null = null
  for (const raw of list) {
    const version = parseCtapVersion(raw)
    if (version && (!best || isNewer(version, best.version))) best = { raw, version }
  }
  return formatCtapVersion(best ? best.raw : list[list.length - 1])
}

export function listCtapVersions(list: string[] | null | undefined): Array<{ raw: string; label: string; isPrimary: boolean }> {
  if (!list || list.length === 0) return []
  const primary = primaryCtapVersionLabel(list)
  return list.map((raw) => {
    const label = formatCtapVersion(raw)
    return { raw, label, isPrimary: label === primary }
  })
}
