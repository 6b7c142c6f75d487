import { existsSync } from 'node:fs'
import { homedir } from 'node:os'
import path from 'node:path'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// JUCE's page-side bridge is used straight from the JUCE tree the C++ build fetched, never copied.
const juceDir = process.env.KELVORO_JUCE_DIR || path.join(homedir(), '.cache/kelvoro/JUCE-8.0.6')
const juceFrontend = path.join(juceDir, 'modules/juce_gui_extra/native/javascript/index.js')
if (!existsSync(juceFrontend))
  throw new Error(`JUCE's front-end module is missing at ${juceFrontend}: run scripts/fetch-juce.sh or set KELVORO_JUCE_DIR`)

export default defineConfig({
  base: '/',
  plugins: [vue(), tailwindcss()],
  resolve: {
    alias: { 'juce-framework-frontend': juceFrontend },
  },
  build: {
    // Every web view we ship in knows module preloading; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    // The icon and any asset must stay a file of the archive, never a data URL.
    assetsInlineLimit: 0,
    emptyOutDir: true,
    rolldownOptions: {
      // JUCE's bridge evaluates Android's user scripts on purpose; that warning is not ours.
      onwarn(warning, warn) {
        if (warning.code === 'EVAL' && warning.id?.startsWith(path.dirname(juceFrontend))) return
        warn(warning)
      },
    },
  },
  server: {
    fs: { allow: ['.', path.dirname(juceFrontend)] },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.js'],
    // Bounds against a hang, not measures: on a loaded machine the first import of the page's
    // modules in a test can take longer than Vitest's default 5 s.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
})
