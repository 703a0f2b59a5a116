import type { HidPacketDto } from '@/types/devtools'

/** The console's fixed command presets, in the selector's order. */
export const CONSOLE_PRESETS = [
  { id: 'getInfo', nameKey: 'devConsole.presetGetInfoName', commandType: 'cbor', payloadHex: '04' },
  { id: 'pinRetries', nameKey: 'devConsole.presetPinRetriesName', commandType: 'cbor', payloadHex: '06 a2 01 01 02 01' },
  { id: 'keyAgreement', nameKey: 'devConsole.presetKeyAgreementName', commandType: 'cbor', payloadHex: '06 a2 01 01 02 02' },
  { id: 'wink', nameKey: 'devConsole.presetWinkName', commandType: 'wink', payloadHex: '' },
  { id: 'ping', nameKey: 'devConsole.presetPingName', commandType: 'ping', payloadHex: '48 65 6c 6c 6f 20 46 49 44 4f' },
  { id: 'u2fVersion', nameKey: 'devConsole.presetU2fVersionName', commandType: 'msg', payloadHex: '00 03 00 00 00' },
  { id: 'custom', nameKey: 'devConsole.presetCustom', commandType: 'cbor', payloadHex: '' },
] as const

export type PresetId = (typeof CONSOLE_PRESETS)[number]['id']

/** The command type buttons, in order. */
export const COMMAND_TYPES = [
  { value: 'cbor', label: 'CBOR (0x90)' },
  { value: 'msg', label: 'APDU (0x83)' },
  { value: 'wink', label: 'WINK (0x88)' },
  { value: 'ping', label: 'PING (0x81)' },
  { value: 'init', label: 'INIT (0x86)' },
  { value: 'raw', label: 'RAW (任意)' },
] as const

const HEX_DIGIT = /[0-9a-fA-F]/g

/** The payload's byte count as shown: hex digits divided by two, every other character ignored. */
export function payloadByteCount(text: string): number {
  return Math.floor((text.match(HEX_DIGIT)?.length ?? 0) / 2)
}

/** Only the hex digits, lower case, in pairs separated by single blanks (an odd last digit stands alone). */
export function formatHex(text: string): string {
  const digits = (text.match(HEX_DIGIT) ?? []).join('').toLowerCase()
  return (digits.match(/.{1,2}/g) ?? []).join(' ')
}

/** The raw command byte typed in hex; null when it reads as 0 or as no number (the key then gets 0x90). */
export function parseRawCmdCode(text: string): number | null {
  const value = parseInt(text, 16)
  return Number.isNaN(value) || value === 0 ? null : value
}

/** The classic hex dump: offset, 16 upper-case byte pairs padded to 48 columns, printable characters. */
export function hexdump(hex: string): string {
  const compact = hex.replace(/\s+/g, '')
  const bytes: number[] = []
  for (let i = 0; i + 1 < compact.length; i += 2) bytes.push(parseInt(compact.slice(i, i + 2), 16))
  const rows: string[] = []
  for (let offset = 0; offset < bytes.length; offset += 16) {
    const row = bytes.slice(offset, offset + 16)
    const pairs = row.map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ')
    const chars = row.map((b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : '.')).join('')
    rows.push(`${offset.toString(16).padStart(8, '0')}:  ${pairs.padEnd(48, ' ')}  |${chars}|`)
  }
  return rows.join('\n')
}

/** One traced packet's heading line. */
export function packetHeading(packet: HidPacketDto): string {
  let line = `${packet.direction === 'tx' ? 'TX (Send)' : 'RX (Recv)'} - ${packet.packetType}`
  line += ` | CID: ${packet.cid}`
  if (packet.cmd !== null && packet.cmd !== undefined) {
    line += ` | CMD: 0x${packet.cmd.toString(16).toUpperCase().padStart(2, '0')}`
  }
  if (packet.seq !== null && packet.seq !== undefined) line += ` | SEQ: ${packet.seq}`
  return line
}

/** A value as indented JSON, or its plain text when it cannot be written as JSON. */
export function prettyJson(value: unknown): string {
  try {
    const text = JSON.stringify(value, null, 2)
    return text === undefined ? String(value) : text
  } catch {
    return String(value)
  }
}
