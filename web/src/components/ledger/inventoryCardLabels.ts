import { computed } from 'vue'
import { useI18n } from 'vue-i18n'

/** The texts every collapsed card shows, looked up once per language for the whole list rather than per card. */
export function useInventoryCardLabels() {
  const { t } = useI18n()
  return computed(() => ({
    filterByThisColor: t('inventory.filter.filterByThisColor'),
    u2fTooltip: t('inventory.u2fRecordTooltip'),
    u2fBadge: t('dashboard.u2fNotice.badge'),
    activeBadge: t('inventory.activeBadge'),
    reregisterTooltip: t('reregister.buttonTooltip'),
    reregister: t('reregister.title'),
    edit: t('common.edit'),
    delete: t('common.delete'),
    showDetails: t('inventory.showDetails'),
    hideDetails: t('inventory.hideDetails'),
  }))
}

export type InventoryCardLabels = ReturnType<typeof useInventoryCardLabels>['value']
