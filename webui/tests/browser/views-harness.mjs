// What the end-to-end tests of the views share: the archive served as the plug-in serves it, a
// fake web service on loopback, one Chromium, and a page of its own per test with a stateful fake
// plug-in behind window.__JUCE__.
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import path from 'node:path'
import { after, before } from 'node:test'
import { chromium } from 'playwright-core'
import { serveArchive } from './archive-server.mjs'
import { findChromium } from './chromium.mjs'
import { DEFAULT_SETTINGS, fakePluginScript } from './fake-plugin.mjs'
import { startFakeService } from './fake-service.mjs'
import { pngDataUrl } from './pictures.mjs'

const archivePath = process.env.KELVORO_WEBUI_ARCHIVE
export const outputDir = path.resolve(process.env.KELVORO_TEST_OUTPUT ?? 'test-output')

// Started before the tests of the file that imports this module, and stopped after them.
export const harness = { server: null, service: null, browser: null }

before(async () => {
  assert.ok(archivePath, 'KELVORO_WEBUI_ARCHIVE names the archive to test')
  mkdirSync(outputDir, { recursive: true })
  harness.server = await serveArchive(archivePath)
  harness.service = await startFakeService()
  harness.browser = await chromium.launch({ executablePath: findChromium(), headless: true })
})

after(async () => {
  await harness.browser?.close()
  await harness.service?.close()
  await harness.server?.close()
})

export function pluginState({ mode, logged = true, ...rest }) {
  return {
    appProperties: { ...DEFAULT_SETTINGS, baseUrl: harness.service.origin },
    status: { internet: true, logged, fromAnotherAccount: false, userEmail: logged ? 'mixing.engineer@example.com' : null, lastSync: null },
    parameters: { mode, localTrackTitle: 'Drums', selectedProjectId: '', selectedVersionId: '', selectedTrackId: '' },
    loginEmail: 'mixing.engineer@example.com',
    ...rest,
  }
}

export function cloudProjects() {
  const items = {
    i7: { id: 'i7', position: 2, description: 'Room mics', inserted_at: '2026-03-12T10:00:00Z', url: { full: 'https://pictures.invalid/i7.png' } },
    i3: { id: 'i3', position: 0, description: 'Kick in\nKick out', inserted_at: '2026-03-10T10:00:00Z', url: { full: 'https://pictures.invalid/i3.png' } },
    i5: { id: 'i5', position: 1, description: '', inserted_at: '2026-03-11T10:00:00Z', url: { full: 'https://pictures.invalid/i5.png' } },
  }
  const version = (id, title, insertedAt, tracks) => ({ id, title, inserted_at: insertedAt, tracks })
  return {
    projects: {
      p1: {
        id: 'p1',
        title: 'Spring album',
        versions: {
          v1: version('v1', 'First mix', '2026-01-01T00:00:00Z', {}),
          v2: version('v2', 'Second mix', '2026-02-01T00:00:00Z', { t1: { id: 't1', title: 'Drums', items } }),
        },
      },
      p2: { id: 'p2', title: 'Live session', versions: {} },
    },
  }
}

export const CLOUD_PICTURES = { i3: pngDataUrl(320, 200, [40, 120, 220]), i5: pngDataUrl(320, 200, [220, 120, 40]), i7: pngDataUrl(320, 200, [40, 180, 90]) }

// The editor's size when the host saved none.
export const DEFAULT_VIEWPORT = { width: 850, height: 650 }

// A page of its own per test, so that no state leaks from one to the next. Without motion, nothing
// on the page is ever half-way through an animation when a test looks at it.
export async function openPage(t, state, { clock = false, viewport = DEFAULT_VIEWPORT } = {}) {
  const context = await harness.browser.newContext({ viewport, reducedMotion: 'reduce' })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'])
  const page = await context.newPage()
  const problems = []
  page.on('console', (message) => message.type() === 'error' && problems.push(`console: ${message.text()}`))
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  if (clock) await page.clock.install()
  await page.addInitScript(fakePluginScript(state))
  await page.addInitScript(recordInjectedMarkup)
  await page.goto(`${harness.server.origin}/`, { waitUntil: 'load' })
  t.after(async () => {
    await context.close()
    assert.deepEqual(problems, [], 'the page logs no error')
  })
  return page
}

export const callsOf = (page, name) => page.evaluate((wanted) => window.__fakePlugin.calls.filter((call) => call.name === wanted).map((call) => call.params), name)

export async function waitForCalls(page, name, count) {
  await page.waitForFunction(([wanted, n]) => window.__fakePlugin.calls.filter((call) => call.name === wanted).length >= n, [name, count])
  return callsOf(page, name)
}

// Every call made so far has been answered, its events and completion both delivered.
export const allAnswered = (page) => page.waitForFunction(() => window.__fakePlugin.answered === window.__fakePlugin.calls.length)

// Taken with tooltips left alone; without motion nothing is still moving in.
export async function shot(page, name) {
  await page.mouse.move(0, 0)
  await page.screenshot({ path: path.join(outputDir, name) })
}

// Stops the page's clock, so that no timer of the page runs until the test moves the clock on.
export async function stopClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
}

// Runs in the page before its scripts: notes every element that arrives as the hostile text's image
// or with an event attribute, at the moment it is inserted, so a test needs no wait for a load
// error that might run.
function recordInjectedMarkup() {
  window.__injected = []
  const injected = (node) => (node.tagName === 'IMG' && node.getAttribute('src') === 'x') || [...node.attributes].some((attribute) => attribute.name.startsWith('on'))
  const note = (element) => {
    for (const node of [element, ...element.querySelectorAll('*')]) if (injected(node)) window.__injected.push(node.outerHTML)
  }
  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) if (node.nodeType === Node.ELEMENT_NODE) note(node)
  }).observe(document, { childList: true, subtree: true })
}
