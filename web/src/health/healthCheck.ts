// Pure rules of the health-check dialog: which dialog fixes an item, how an item reads, and when a check may start.
import type { HealthAction, HealthCheckItem } from '@/types/health'

export const HEALTH_ITEM_IDS = [
  'pin',
  'pinLength',
  'pinQuality',
  'minPinLength',
  'fingerprint',
  'passkeySlots',
  'liveTest',
  'mdsStatus',
  'ledgerStatus',
] as const

const ACTIONS: Record<HealthAction, string[]> = {
  pin: ['pinNotSet', 'pinForceChange', 'pinLengthShort', 'pinWeakRepeated', 'pinWeakSequential', 'pinWeakPattern'],
  reset: ['pinBlocked'],
  authnrConfig: ['minPinLengthShort'],
  bio: ['fingerprintNone'],
  passkey: ['passkeyFull', 'passkeyLow'],
  register: ['ledgerEmpty', 'ledgerNotRegistered'],
  mds: ['mdsSecurityNotice', 'mdsUpdateAvailable', 'mdsNotCertified'],
}

/** The dialog that fixes what the code reports; none for codes without a fix. */
export function actionFor(code: string): HealthAction | null {
  for (const [action, codes] of Object.entries(ACTIONS) as [HealthAction, string[]][]) {
    if (codes.includes(code)) return action
  }
  return null
}

/** The placeholders of an item's text. A nickname is shown as typed; any other detail may be an error text. */
export function itemParams(item: HealthCheckItem, mapError: (text: string) => string): Record<string, string> {
  const detail = !item.detail ? '' : item.code === 'ledgerRegistered' ? item.detail : mapError(item.detail)
  return {
    value: item.value === null ? '' : String(item.value),
    limit: item.limit === null ? '' : String(item.limit),
    detail,
  }
}

export function canStart(running: boolean, needsPin: boolean, pin: string): boolean {
  return !running && (!needsPin || pin.trim() !== '')
}

export function reviewCount(items: HealthCheckItem[]): number {
  return items.filter((i) => i.level === 'skipped' || i.level === 'recommend').length
}
