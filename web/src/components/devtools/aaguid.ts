import { pickDisplayName } from '@/device/displayName'
import type { MdsSummary } from '@/types/device'

export const SAMPLE_AAGUID = '2fc0579f-8113-47ea-b116-e804db9950b5'

export const CERTIFICATION_LEVELS = [
  'FIDO_CERTIFIED',
  'FIDO_CERTIFIED_L1',
  'FIDO_CERTIFIED_L1plus',
  'FIDO_CERTIFIED_L2',
  'FIDO_CERTIFIED_L2plus',
  'FIDO_CERTIFIED_L3',
  'FIDO_CERTIFIED_L3plus',
] as const

export const SECURITY_STATUSES = [
  'USER_VERIFICATION_BYPASS',
  'ATTESTATION_KEY_COMPROMISE',
  'USER_KEY_REMOTE_COMPROMISE',
  'USER_KEY_PHYSICAL_COMPROMISE',
  'REVOKED',
] as const

export interface NormalizedAaguid {
  digits: string
  valid: boolean
  hyphenated: string
  allZero: boolean
}

/** Every non-hex character removed, lower case; valid with exactly 32 digits. */
export function normalizeAaguid(input: string): NormalizedAaguid {
  const digits = input.replace(/[^0-9a-fA-F]/g, '').toLowerCase()
  const valid = digits.length === 32
  const hyphenated = valid
    ? `${digits.slice(0, 8)}-${digits.slice(8, 12)}-${digits.slice(12, 16)}-${digits.slice(16, 20)}-${digits.slice(20)}`
    : ''
  return { digits, valid, hyphenated, allZero: valid && /^0+$/.test(digits) }
}

export type StatusReport = {
  status?: string
  authenticatorVersion?: number
  effectiveDate?: string
  url?: string
  [member: string]: unknown
}

type Reply = Record<string, unknown>

/** A reply counts as found when it is an object with metadataStatement or description. */
export function isFoundReply(reply: unknown): reply is Reply {
  return !!reply && typeof reply === 'object' && ('metadataStatement' in reply || 'description' in reply)
}

/** The statement: the entry's metadataStatement (a BLOB entry), else the reply itself (a cache entry). */
export function statementOf(reply: Reply): Reply {
  const statement = reply.metadataStatement
  return statement && typeof statement === 'object' ? (statement as Reply) : reply
}

export function reportsOf(reply: Reply): StatusReport[] {
  return Array.isArray(reply.statusReports) ? (reply.statusReports as StatusReport[]) : []
}

/** The highest certification level among the reports (the first of equal ones), else the reply's own. */
export function certificationOf(reply: Reply): string | null {
  let best: string | null = null
  let bestLevel = -1
  for (const report of reportsOf(reply)) {
    const level = CERTIFICATION_LEVELS.indexOf(report.status as (typeof CERTIFICATION_LEVELS)[number])
    if (level > bestLevel) {
      best = report.status as string
      bestLevel = level
    }
  }
  if (best) return best
  return typeof reply.certification === 'string' && reply.certification ? reply.certification : null
}

export function isNotCertified(reply: Reply): boolean {
  if (certificationOf(reply)) return false
  return reply.notCertified === true || reportsOf(reply).some((r) => r.status === 'NOT_FIDO_CERTIFIED')
}

export function isUpdateAvailable(reply: Reply): boolean {
  return reply.updateAvailable === true || reportsOf(reply).some((r) => r.status === 'UPDATE_AVAILABLE')
}

export function securityNoticesOf(reply: Reply): StatusReport[] {
  if (Array.isArray(reply.securityNotices) && reply.securityNotices.length > 0) {
    return reply.securityNotices as StatusReport[]
  }
  return reportsOf(reply).filter((r) => (SECURITY_STATUSES as readonly string[]).includes(r.status ?? ''))
}

export function displayNameOf(reply: Reply, locale: string): string {
  const statement = statementOf(reply)
  const description = typeof statement.description === 'string' ? statement.description : ''
  const friendlyNames =
    statement.friendlyNames && typeof statement.friendlyNames === 'object'
      ? (statement.friendlyNames as Record<string, string>)
      : undefined
  return pickDisplayName({ description, friendlyNames } as unknown as MdsSummary, locale) ?? description
}
