import type { StatusReport } from './mds'

export interface ConnectedDeviceDto {
  id: string
  productName: string
  vid: number
  pid: number
}

export interface DeviceStatusEvent {
  connected: boolean
  deviceCount: number
  productName?: string | null
  devices?: ConnectedDeviceDto[] | null
  selectedDeviceId?: string | null
  serviceUnavailable?: boolean | null
}

export interface MdsSummary {
  description: string
  friendlyNames: Record<string, string>
  icon: string | null
  authenticatorVersion: number | null
  certification: string | null
  notCertified: boolean
  securityNotices: StatusReport[]
  updateAvailable: boolean
  timeOfLastStatusChange: string | null
}

/** Reply of get_device_info: the key's description (fields read by the screens) plus its model summary. */
export interface DeviceInfo {
  connected: boolean
  productName: string
  vid: number
  pid: number
  protocol: string
  versions: string[] | null
  aaguid: string | null
  pinRetries: number | null
  mds: MdsSummary | null
  hasPin?: boolean
  supportsBio?: boolean
  supportsCredMgmt?: boolean
  supportsAuthnrCfg?: boolean
  supportsSetMinPinLength?: boolean
  minPinLength?: number | null
  forcePinChange?: boolean | null
  alwaysUv?: boolean | null
  [member: string]: unknown
}
