import { catalogue } from '@/i18n'
import { SAMPLE_FEEDBACK_KEYS } from './settingsRules'

/** The text for one enrolment sample status of the key; empty for 12 and unknown values. */
export function bioSampleFeedback(status: number): string {
  const key = SAMPLE_FEEDBACK_KEYS[status]
  return key ? catalogue.t(key) : ''
}
