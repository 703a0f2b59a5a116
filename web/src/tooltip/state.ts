import { reactive } from 'vue'
import type { Placement } from './placement'

export const TOOLTIP_DELAY_MS = 150
export const TOOLTIP_ID = 'app-tooltip'

/** The single application-wide bubble that the `tooltip` directive drives. */
export const tooltipState = reactive<{ target: HTMLElement | null; text: string; placement: Placement }>({
  target: null,
  text: '',
  placement: 'bottom',
})
