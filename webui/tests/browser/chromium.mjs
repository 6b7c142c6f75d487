// Chromium for the page tests: KELVORO_CHROMIUM, or "chromium" / "chromium-browser" on PATH.
import { accessSync, constants } from 'node:fs'
import path from 'node:path'

export function findChromium() {
  if (process.env.KELVORO_CHROMIUM) return process.env.KELVORO_CHROMIUM
  for (const folder of (process.env.PATH ?? '').split(path.delimiter).filter(Boolean))
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name)
      try {
        accessSync(candidate, constants.X_OK)
        return candidate
      } catch {}
    }
  throw new Error('no Chromium found: install it (Debian: apt-get install chromium) or set KELVORO_CHROMIUM')
}
