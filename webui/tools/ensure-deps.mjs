// Runs "npm ci" only when node_modules is missing or was installed from another package-lock.json,
// then records the lock's hash in node_modules/.kelvoro-deps (the build's stamp file). Several build
// folders share this checkout, so a lock folder keeps two installs from running at once.
import { execSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
const stamp = path.join(root, 'node_modules', '.kelvoro-deps')
const lock = path.join(root, '.deps.lock')
const WAIT_MS = 500
const STALE_MS = 15 * 60 * 1000

const sleep = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms)

function acquireLock() {
  for (;;) {
    try {
      mkdirSync(lock)
      return
    } catch (error) {
      if (error.code !== 'EEXIST') throw error
      // A lock left by a killed install would block every build forever.
      if (Date.now() - statSync(lock).mtimeMs > STALE_MS) rmSync(lock, { recursive: true, force: true })
      else sleep(WAIT_MS)
    }
  }
}

const lockHash = createHash('sha256').update(readFileSync(path.join(root, 'package-lock.json'))).digest('hex')

acquireLock()
try {
  const installed = existsSync(stamp) ? readFileSync(stamp, 'utf8').trim() : ''
  if (installed !== lockHash) {
    console.log('npm ci (node_modules missing or out of date)')
    // Through the shell, which also finds npm.cmd on Windows.
    execSync('npm ci --no-audit --no-fund', { cwd: root, stdio: 'inherit' })
  }
  // Rewritten every time: the build compares its time with package-lock.json's.
  writeFileSync(stamp, `${lockHash}\n`)
} finally {
  rmSync(lock, { recursive: true, force: true })
}
