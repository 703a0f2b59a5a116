import type { App } from 'vue'
import { invoke } from '@/bridge'

/** One value of a log line as text: an error's stack (or name and message), a text as is, anything else as JSON. */
export function formatLogArgument(value: unknown): string {
  if (value instanceof Error) return value.stack || `${value.name}: ${value.message}`
  if (typeof value === 'string') return value
  try {
    const json = JSON.stringify(value)
    if (json !== undefined) return json
  } catch {
    // Cycles and the like: plain conversion below.
  }
  try {
    return String(value)
  } catch {
    return Object.prototype.toString.call(value)
  }
}

/** Sends one line to the application log; a failure is dropped silently so it cannot loop back into the log. */
export function logToBackend(level: string, ...values: unknown[]): void {
  try {
    const message = values.map(formatLogArgument).join(' ')
    invoke('write_frontend_log', { level, message }).catch(() => {})
  } catch {
    // Nothing to do: logging must never break the page.
  }
}

/** Every console error, framework error, uncaught error and unhandled rejection also goes to the application log. */
export function installErrorLogging(app: App): void {
  const consoleError = console.error.bind(console)
  console.error = (...values: unknown[]) => {
    consoleError(...values)
    logToBackend('error', ...values)
  }
  app.config.errorHandler = (err, _instance, info) => {
    consoleError(err)
    logToBackend('error', `Vue error (${info}):`, err)
  }
  window.addEventListener('error', (event) => {
    logToBackend('error', 'Uncaught error:', event.error ?? event.message)
  })
  window.addEventListener('unhandledrejection', (event) => {
    logToBackend('error', 'Unhandled promise rejection:', event.reason)
  })
}
