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
import { fakeNativeScript, TOAST_MESSAGE } from './fake-native.mjs'

const archivePath = process.env.KELVORO_WEBUI_ARCHIVE
const outputDir = path.resolve(process.env.KELVORO_TEST_OUTPUT ?? 'test-output')
const STARTUP_CALLS = ['sendAppProperties', 'sendStatus', 'sendParameters']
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
  page = await browser.newPage({ viewport: { width: 850, height: 650 } })
  page.on('console', (message) => message.type() === 'error' && problems.push(`console: ${message.text()}`))
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`))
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

test('shows a toast and takes it away again', async () => {
  const toast = page.locator('[role="alert"]', { hasText: TOAST_MESSAGE })
  await toast.waitFor({ state: 'visible', timeout: 5000 })
  const shownAt = Date.now()
  assert.match(await toast.getAttribute('class'), /\balert-success\b/)
  // The screenshot shows the toast once it has finished sliding in.
  await toast.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((animation) => animation.finished)))
  await page.screenshot({ path: path.join(outputDir, 'page-with-toast.png') })

  await toast.waitFor({ state: 'detached', timeout: 6000 })
  assert.ok(Date.now() - shownAt >= 3500, 'the toast stays at least its duration')
})

test('logs no error', () => {
  assert.deepEqual(problems, [])
})
