// The built page in a real headless Chromium, served from the archive as the plug-in serves it,
// with a fake plug-in behind window.__JUCE__.
//   KELVORO_WEBUI_ARCHIVE=<Archive.zip> KELVORO_TEST_OUTPUT=<dir> node --test tests/browser/
// Chromium comes from KELVORO_CHROMIUM, or "chromium" / "chromium-browser" on PATH.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { chromium } from 'playwright-core'
import { serveArchive } from './archive-server.mjs'
import { findChromium } from './chromium.mjs'
import { ANSWER_DELAY_MS, fakeNativeScript, TOAST_MESSAGE } from './fake-native.mjs'

const archivePath = process.env.KELVORO_WEBUI_ARCHIVE
const outputDir = path.resolve(process.env.KELVORO_TEST_OUTPUT ?? 'test-output')
const STARTUP_CALLS = ['sendAppProperties', 'sendStatus', 'sendParameters']
const CLOCK_START = Date.parse('2026-03-14T09:00:00Z')
const PAGE_EVENTS = [
  'appPropertiesUpdate', 'statusUpdate', 'parametersUpdate', 'projectsUpdate',
  'cachedPicturesUpdate', 'cachedPicturesHDUpdate', 'localPicturesUpdate', 'displayToast',
]

let server
let browser
let page
const problems = []

before(async () => {
  assert.ok(archivePath, 'KELVORO_WEBUI_ARCHIVE names the archive to test')
  mkdirSync(outputDir, { recursive: true })
  server = await serveArchive(archivePath)
  browser = await chromium.launch({ executablePath: findChromium(), headless: true })
  page = await browser.newPage({ viewport: { width: 850, height: 650 }, reducedMotion: 'reduce' })
  page.on('console', (message) => message.type() === 'error' && problems.push(`console: ${message.text()}`))
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`))
  // The page's timers run only when a test moves its clock on: the plug-in's answers, and with them
  // the toast, come when the toast test lets them.
  await page.clock.install({ time: CLOCK_START })
  await page.clock.pauseAt(CLOCK_START + 1000)
  await page.addInitScript(fakeNativeScript())
  await page.goto(`${server.origin}/`, { waitUntil: 'load' })
})

after(async () => {
  await browser?.close()
  await server?.close()
})

test('loads every file of the archive with its MIME type', async () => {
  const byPath = Object.fromEntries(server.responses.map((response) => [response.path, response]))
  const types = server.responses.map((response) => response.mimeType).sort()
  assert.deepEqual(server.responses.filter((response) => response.status !== 200), [])
  assert.equal(byPath['/'].mimeType, 'text/html')
  assert.deepEqual(types.filter((type) => type !== 'image/svg+xml'), ['text/css', 'text/html', 'text/javascript'])
  // The style sheet is applied: it sets the root font size.
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '13px')
})

test('registers the handlers first, then makes the startup calls in order', async () => {
  await page.waitForFunction((count) => window.__fakePlugin.calls.length >= count, STARTUP_CALLS.length)
  const calls = await page.evaluate(() => window.__fakePlugin.calls)
  assert.deepEqual(calls.slice(0, 3).map((call) => call.name), STARTUP_CALLS)
  for (const event of PAGE_EVENTS) assert.ok(calls[0].handlers.includes(event), `${event} handled before the first call`)
  assert.ok(calls.every((call) => call.ascii), 'every message is ASCII')
})

test('shows a toast for its 3500 ms and half a second more, then takes it away', async () => {
  const toast = page.locator('[role="alert"]', { hasText: TOAST_MESSAGE })
  assert.equal(await toast.count(), 0)
  // The answers come, and with the last one the toast, on the page's clock.
  await page.clock.runFor(ANSWER_DELAY_MS)
  assert.equal(await toast.count(), 1)
  assert.match(await toast.getAttribute('class'), /\balert-success\b/)
  await page.screenshot({ path: path.join(outputDir, 'page-with-toast.png') })

  await page.clock.runFor(3999)
  assert.equal(await toast.count(), 1, 'the toast is still there 3999 ms after it came')
  await page.clock.runFor(1)
  assert.equal(await toast.count(), 0, 'the toast is gone 4000 ms after it came')
})

test('logs no error', () => {
  assert.deepEqual(problems, [])
})
