import { createApp } from 'vue'
import { createPinia } from 'pinia'
import { catalogue, i18n } from './i18n'
import { installErrorLogging } from './app/errorLogging'
import { tooltipDirective } from './tooltip/directive'
import App from './App.vue'
import './style.css'

// Start-up order: catalogues (created on import), application, error logging, stores, catalogues, directive, mount.
document.documentElement.lang = catalogue.locale.value
const app = createApp(App)
installErrorLogging(app)
app.use(createPinia())
app.use(i18n)
app.directive('tooltip', tooltipDirective)
app.mount('#app')
