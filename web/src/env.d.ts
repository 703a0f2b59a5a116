/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

/** The platform the page was built for (a constant of the page build). */
declare const __CORVYN_PLATFORM__: 'linux' | 'macos' | 'windows'
