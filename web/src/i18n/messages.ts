import about from './groups/about'
import backup from './groups/backup'
import common from './groups/common'
import devAaguid from './groups/devAaguid'
import devConsole from './groups/devConsole'
import devConverter from './groups/devConverter'
import devJwt from './groups/devJwt'
import devTools from './groups/devTools'
import fidoErrors from './groups/fidoErrors'
import header from './groups/header'
import healthCheck from './groups/healthCheck'
import glossary from './groups/glossary'
import keyGuide from './groups/keyGuide'
import learning from './groups/learning'
import authnrConfig from './groups/authnrConfig'
import bioModal from './groups/bioModal'
import dashboard from './groups/dashboard'
import manual from './groups/manual'
import inventory from './groups/inventory'
import kitting from './groups/kitting'
import ledgerTemplate from './groups/ledgerTemplate'
import nickname from './groups/nickname'
import registerModal from './groups/registerModal'
import reregister from './groups/reregister'
import mds from './groups/mds'
import { footer } from './groups/neighbours'
import passkeyModal from './groups/passkeyModal'
import pinModal from './groups/pinModal'
import resetModal from './groups/resetModal'
import setupWizard from './groups/setupWizard'
import noDevice from './groups/noDevice'
import ossLicenses from './groups/ossLicenses'
import permissionModal from './groups/permissionModal'
import playground from './groups/playground'
import sidebar from './groups/sidebar'
import terms from './groups/terms'
import uninstallModal from './groups/uninstallModal'
import welcome from './groups/welcome'

// Plain nested texts; the catalogue instance reads them untyped so the groups can grow freely.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Messages = Record<string, any>
type Group = { ja: Messages; en: Messages }
const empty: Group = { ja: {}, en: {} }

// Every locale holds the same groups; screens that are still frames contribute empty groups for now.
const groups: Record<string, Group> = {
  manual,
  glossary,
  learning,
  keyGuide,
  welcome,
  common,
  footer,
  sidebar,
  header,
  noDevice,
  dashboard,
  nickname,
  registerModal,
  playground,
  inventory,
  pinModal,
  resetModal,
  passkeyModal,
  bioModal,
  permissionModal,
  about,
  ossLicenses,
  terms,
  uninstallModal,
  fidoErrors,
  devConsole,
  devTools,
  devJwt,
  devConverter,
  devAaguid,
  authnrConfig,
  backup,
  healthCheck,
  mds,
  setupWizard,
  reregister,
  kitting,
  ledgerTemplate,
}

function root(locale: 'ja' | 'en'): Messages {
  return Object.fromEntries(Object.entries(groups).map(([name, g]) => [name, g[locale]]))
}

export const messages = { ja: root('ja'), en: root('en') }
export type MessageSchema = typeof messages.en
