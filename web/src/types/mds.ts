/** One status report of a model, as published (absent values null). */
export interface StatusReport {
  status: string
  effectiveDate: string | null
  authenticatorVersion: number | null
  url: string | null
  certificationDescriptor: string | null
}

/** Reply of get_mds_status: the stored model database. */
export interface MdsStatus {
  available: boolean
  no: number | null
  nextUpdate: string | null
  fetchedAt: string | null
  entryCount: number
  isStale: boolean
  legalHeader: string | null
}

/** Reply of update_mds. */
export interface MdsUpdateResult {
  status: MdsStatus
  updated: boolean
}
