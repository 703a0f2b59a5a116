import { computed } from 'vue'
import { useI18n } from 'vue-i18n'
import { useDeviceStore } from '@/stores/device'
import { useKeyStore } from '@/stores/keyStore'
import { deviceOptionLabels } from './deviceLabels'

/** The connected keys as the selector names them, and the selected one's label (numbered when two look alike). */
export function useDeviceOptions() {
  const { t } = useI18n()
  const device = useDeviceStore()
  const keyStore = useKeyStore()
  const options = computed(() =>
    deviceOptionLabels(device.devices, {
      nameFor: (d) => device.nameForDevice(d),
      nicknameFor: (d) => keyStore.recordForDevice(d.id)?.nickname ?? null,
      named: (nickname, product) => t('header.deviceOptionNamed', { nickname, product }),
      numbered: (product, n) => t('header.deviceOptionNumbered', { product, n }),
    }),
  )
  const selected = computed(() => options.value.find((o) => o.id === device.selectedDeviceId) ?? null)
  return { options, selected }
}
