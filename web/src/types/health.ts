// The health check's report as run_health_check answers it.
export type HealthLevel = 'skipped' | 'recommend' | 'ok' | 'warn' | 'action'

export interface HealthCheckItem {
  id: string
  level: HealthLevel
  code: string
  value: number | null
  limit: number | null
  detail: string | null
  recordId: string | null
}

export interface HealthCheckReport {
  overall: HealthLevel
  items: HealthCheckItem[]
  productName: string
  aaguid: string
  checkedAt: string
}

export type HealthAction = 'pin' | 'reset' | 'authnrConfig' | 'bio' | 'passkey' | 'register' | 'mds'
