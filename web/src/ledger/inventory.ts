import { COLOR_PALETTE } from '@/stores/keyStore'
import type { RegisteredKeyRecord } from '@/types/ledger'

function timeOf(record: RegisteredKeyRecord): number {
  const text = record.lastConnectedAt || record.registeredAt
  const at = Date.parse(text)
  return Number.isNaN(at) ? -Infinity : at
}

/** Newest first by the last connection (else the registration), as parsed dates; equal times keep ledger order. */
export function sortByRecency(records: RegisteredKeyRecord[]): RegisteredKeyRecord[] {
  return records
    .map((record, index) => ({ record, index, at: timeOf(record) }))
    .sort((a, b) => (b.at === a.at ? a.index - b.index : b.at > a.at ? 1 : -1))
    .map(({ record }) => record)
}

/** Palette colours in palette order, then other colours by first appearance; empty colours are skipped. */
export function colorChips(records: RegisteredKeyRecord[]): string[] {
  const used = new Set(records.map((r) => r.colorTag).filter((c) => c))
  const palette = COLOR_PALETTE.filter((c) => used.has(c))
  const others = [...used].filter((c) => !(COLOR_PALETTE as readonly string[]).includes(c))
  return [...palette, ...others]
}

/** Every tag once, trimmed, empty ones dropped, sorted by code units. */
export function tagChips(records: RegisteredKeyRecord[]): string[] {
  const tags = new Set<string>()
  for (const record of records) {
    for (const tag of record.tags) {
      const trimmed = tag.trim()
      if (trimmed) tags.add(trimmed)
    }
  }
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
}

export interface InventoryFilter {
  search: string
  color: string | null
  tag: string | null
}

/** A record with what a filter compares, lower-cased and trimmed once per ledger rather than on every keystroke. */
export interface FilterEntry {
  record: RegisteredKeyRecord
  texts: string[]
  tags: string[]
}

export function filterEntries(records: readonly RegisteredKeyRecord[]): FilterEntry[] {
  return records.map((record) => ({
    record,
    texts: [record.memo, record.nickname, record.productName, ...record.tags].map((text) => text.toLowerCase()),
    tags: record.tags.map((tag) => tag.trim()),
  }))
}

/**
 * The records that pass the filters, in the entries' order. Tags are compared trimmed on both sides: the chips show
 * trimmed tags, so a stored " vip" must match the chip "vip".
 */
export function filterRecordEntries(entries: readonly FilterEntry[], filter: InventoryFilter): RegisteredKeyRecord[] {
  const query = filter.search.trim().toLowerCase()
  const tag = filter.tag?.trim() ?? null
  const shown: RegisteredKeyRecord[] = []
  for (const entry of entries) {
    if (filter.color !== null && entry.record.colorTag !== filter.color) continue
    if (tag !== null && !entry.tags.includes(tag)) continue
    if (query !== '' && !entry.texts.some((text) => text.includes(query))) continue
    shown.push(entry.record)
  }
  return shown
}

const pad = (n: number) => String(n).padStart(2, '0')

/** The CSV's proposed file name from the local date and time. */
export function csvFileName(now: Date): string {
  const date = `${String(now.getFullYear()).padStart(4, '0')}${pad(now.getMonth() + 1)}${pad(now.getDate())}`
  const time = `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`
  return `qxv_${date}_${time}.csv`
}

export const CSV_COLUMNS = ['nickname', 'productName', 'aaguid', 'protocol', 'color', 'tags', 'memo', 'registeredAt', 'lastConnectedAt', 'updatedAt'] as const
