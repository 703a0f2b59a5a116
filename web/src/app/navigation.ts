import type { Component } from 'vue'
import { BookA, BookOpen, Boxes, FileText, FlaskConical, GraduationCap, ShoppingBag, SlidersVertical, Terminal } from 'lucide-vue-next'

export type TabId =
  | 'settings'
  | 'inventory'
  | 'kitting'
  | 'playground'
  | 'learning'
  | 'docs'
  | 'glossary'
  | 'keyGuide'
  | 'dev-console'

export type Accent = 'emerald' | 'teal' | 'amber' | 'violet' | 'lime' | 'sky' | 'indigo' | 'green' | 'cyan'

export interface NavItem {
  id: TabId
  label: string
  icon: Component
  accent: Accent
  devOnly?: boolean
}

export const NAV_ITEMS: readonly NavItem[] = [
  { id: 'settings', label: 'header.tabSettings', icon: SlidersVertical, accent: 'emerald' },
  { id: 'inventory', label: 'header.tabInventory', icon: BookOpen, accent: 'teal' },
  { id: 'kitting', label: 'header.tabKitting', icon: Boxes, accent: 'amber' },
  { id: 'playground', label: 'header.tabPlayground', icon: FlaskConical, accent: 'violet' },
  { id: 'learning', label: 'header.tabLearning', icon: GraduationCap, accent: 'lime' },
  { id: 'docs', label: 'header.tabDocs', icon: FileText, accent: 'sky' },
  { id: 'glossary', label: 'header.tabGlossary', icon: BookA, accent: 'indigo' },
  { id: 'keyGuide', label: 'header.tabKeyGuide', icon: ShoppingBag, accent: 'green' },
  { id: 'dev-console', label: 'header.tabDevConsole', icon: Terminal, accent: 'cyan', devOnly: true },
]

/** Tailwind classes per accent, spelled out so the style sheet build sees them. */
export const ACCENT_CLASSES: Record<Accent, { text: string; border: string; bar: string; bg: string }> = {
  emerald: { text: 'text-emerald-300', border: 'border-emerald-500/40', bar: 'bg-emerald-400', bg: 'bg-emerald-500/10' },
  teal: { text: 'text-teal-300', border: 'border-teal-500/40', bar: 'bg-teal-400', bg: 'bg-teal-500/10' },
  amber: { text: 'text-amber-300', border: 'border-amber-500/40', bar: 'bg-amber-400', bg: 'bg-amber-500/10' },
  violet: { text: 'text-violet-300', border: 'border-violet-500/40', bar: 'bg-violet-400', bg: 'bg-violet-500/10' },
  lime: { text: 'text-lime-300', border: 'border-lime-500/40', bar: 'bg-lime-400', bg: 'bg-lime-500/10' },
  sky: { text: 'text-sky-300', border: 'border-sky-500/40', bar: 'bg-sky-400', bg: 'bg-sky-500/10' },
  indigo: { text: 'text-indigo-300', border: 'border-indigo-500/40', bar: 'bg-indigo-400', bg: 'bg-indigo-500/10' },
  green: { text: 'text-green-300', border: 'border-green-500/40', bar: 'bg-green-400', bg: 'bg-green-500/10' },
  cyan: { text: 'text-cyan-300', border: 'border-cyan-500/40', bar: 'bg-cyan-400', bg: 'bg-cyan-500/10' },
}
