// How each level looks: icon, text colour, badge and border.
import { CircleCheck, CircleMinus, CircleX, Lightbulb, TriangleAlert } from 'lucide-vue-next'
import type { Component } from 'vue'
import type { HealthLevel } from '@/types/health'

export interface LevelLook {
  icon: Component
  text: string
  badge: string
  border: string
}

export const LEVEL_LOOKS: Record<HealthLevel, LevelLook> = {
  ok: { icon: CircleCheck, text: 'text-emerald-300', badge: 'bg-emerald-500/15 text-emerald-200', border: 'border-emerald-500/40' },
  warn: { icon: TriangleAlert, text: 'text-amber-300', badge: 'bg-amber-500/15 text-amber-200', border: 'border-amber-500/40' },
  action: { icon: CircleX, text: 'text-rose-300', badge: 'bg-rose-500/15 text-rose-200', border: 'border-rose-500/40' },
  recommend: { icon: Lightbulb, text: 'text-sky-300', badge: 'bg-sky-500/15 text-sky-200', border: 'border-sky-500/40' },
  skipped: { icon: CircleMinus, text: 'text-slate-400', badge: 'bg-slate-700/60 text-slate-300', border: 'border-slate-600' },
}
