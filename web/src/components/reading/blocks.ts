// The content blocks of the manual, glossary, key guide and lessons, as the catalogues hold them.
import { KeyRound, Keyboard, Laptop, Smartphone } from 'lucide-vue-next'
import type { Component } from 'vue'

export type FlowKind = 'secret' | 'local' | 'safe'

export interface FlowPoint {
  step?: number
  kind: FlowKind
  text: string
}
export interface FlowHop extends FlowPoint {
  dir: 'left' | 'right'
}
export interface SecretFlowLane {
  title: string
  deviceIcon: string
  deviceTitle: string
  device: FlowPoint[]
  toBrowser: FlowHop[]
  browser: FlowPoint[]
  toServer: FlowHop[]
  server: FlowPoint[]
  tone: string
  summary: string
}
export interface SecretFlowBlock {
  type: 'secretFlow'
  title?: string
  legend: { secret: string; local: string; safe: string }
  browserTitle: string
  serverTitle: string
  lanes: SecretFlowLane[]
  note?: { title: string; text: string }
}

// Blocks come from the catalogue as plain objects; each renderer reads the fields of its type.
export type Block = { type: string } & Record<string, unknown>

/** The device icons that "kv" items and secret-flow lanes may name. */
export const DEVICE_ICONS: Record<string, Component> = {
  smartphone: Smartphone,
  laptop: Laptop,
  securityKey: KeyRound,
  keyboard: Keyboard,
}

/** A catalogue value as text: strings as they are, anything else as nothing. */
export const asText = (value: unknown): string => (typeof value === 'string' ? value : '')
export const asList = <T = unknown>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : [])
