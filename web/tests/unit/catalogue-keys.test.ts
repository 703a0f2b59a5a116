import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { catalogue } from '@/i18n'
import { messages } from '@/i18n/messages'

// Every catalogue key written (as a single-quoted text, the sources' style) in the page's sources must exist in both languages, so no text is missing at run time.
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name)
    if (statSync(full).isDirectory()) return sources(full)
    return /\.(vue|ts)$/.test(name) && !full.includes(`${join('src', 'i18n')}`) ? [full] : []
  })
}

describe('catalogue keys used by the page', () => {
  const groups = Object.keys(messages.en)
  const pattern = new RegExp(`'((?:${groups.join('|')})\\.[A-Za-z0-9_.]+)'`, 'g')
  const used = new Set<string>()
  for (const file of sources(join(__dirname, '..', '..', 'src'))) {
    for (const match of readFileSync(file, 'utf8').matchAll(pattern)) used.add(match[1]!)
  }

  it('finds the keys the shell uses', () => {
    expect(used.size).toBeGreaterThan(100)
    expect(used).toContain('header.tabSettings')
    expect(used).toContain('permissionModal.winStep3')
  })

  // A key names a text (read with t) or a whole message object (read with tm, such as a list of lessons).
  const holdsObject = (key: string, locale: 'ja' | 'en') => {
    const found = key.split('.').reduce<unknown>((node, part) => (node && typeof node === 'object' ? (node as Record<string, unknown>)[part] : undefined), messages[locale])
    return found !== null && typeof found === 'object'
  }

  it.each(['ja', 'en'] as const)('exist in %s', (locale) => {
    const missing = [...used].filter((key) => !catalogue.te(key, locale) && !holdsObject(key, locale))
    expect(missing).toEqual([])
  })
})
