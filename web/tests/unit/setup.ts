import { config } from '@vue/test-utils'
import { i18n } from '@/i18n'
import { tooltipDirective } from '@/tooltip/directive'

// Components are mounted the way the page mounts them: with the catalogues and the tooltip directive.
config.global.plugins = [i18n]
config.global.directives = { tooltip: tooltipDirective }
