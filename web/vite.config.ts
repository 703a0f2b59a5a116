import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { ossLicensesPlugin } from './build/ossLicenses.ts'

// The platform the page is built for (set by the CMake page build; a plain npm build takes this machine's).
const PLATFORMS = ['linux', 'macos', 'windows']
const platform = process.env.CORVYN_PAGE_PLATFORM || ({ darwin: 'macos', win32: 'windows' } as Record<string, string>)[process.platform] || 'linux'
if (!PLATFORMS.includes(platform)) throw new Error(`CORVYN_PAGE_PLATFORM must be one of ${PLATFORMS.join(', ')}, not ${platform}`)

// One script bundle and one style sheet with hashed names: the executable embeds dist/ as a fixed asset table.
export default defineConfig({
  plugins: [vue(), tailwindcss(), ossLicensesPlugin(fileURLToPath(new URL('.', import.meta.url)))],
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __CORVYN_PLATFORM__: JSON.stringify(platform),
  },
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
    // Images stay files under assets/ so a strict content-security policy needs no data: sources.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.ts'],
    setupFiles: ['tests/unit/setup.ts'],
  },
})
