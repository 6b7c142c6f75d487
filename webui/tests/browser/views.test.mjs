// The page's views end to end in headless Chromium: the archive served as the plug-in serves it,
// a stateful fake plug-in behind window.__JUCE__ and a fake web service on loopback.
//   KELVORO_WEBUI_ARCHIVE=<Archive.zip> KELVORO_TEST_OUTPUT=<dir> node --test tests/browser/
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, describe, test } from 'node:test'
import { startFakeService } from './fake-service.mjs'
import { makePng } from './pictures.mjs'
import {
  allAnswered,
  callsOf,
  CLOUD_PICTURES,
  cloudProjects,
  harness,
  openPage,
  outputDir,
  pluginState,
  shot,
  stopClock,
  waitForCalls,
} from './views-harness.mjs'

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

// What the local view shows: its counter, the description and which picture (by index in
// dataUrls) is the background of the picture element.
async function localView(page, dataUrls) {
  return page.evaluate((urls) => {
    const background = document.getElementById('zoomable')?.style.backgroundImage ?? ''
    return {
      counter: document.querySelector('[data-test="counter"]')?.textContent,
      description: document.querySelector('[data-test="description"]')?.value,
      picture: urls.findIndex((url) => background === `url("${url}")`),
    }
  }, dataUrls)
}


describe('local mode', () => {
  test('adds, describes, reorders and deletes pictures', async (t) => {
    const page = await openPage(t, pluginState({ mode: 2 }), { clock: true })
    await page.locator('[data-view="local"]').waitFor()
    assert.equal(await page.locator('[data-test="track-title"]').inputValue(), 'Drums')

    const files = [[40, 120, 220], [220, 120, 40], [40, 180, 90]].map((colour, n) => ({
      name: `picture-${n}.png`,
      mimeType: 'image/png',
      buffer: makePng(480, 300, colour),
    }))
    const add = page.getByRole('button', { name: 'Add pictures' })
    assert.equal(await add.isDisabled(), true)
    await page.locator('[data-test="picker"]').setInputFiles(files)
    await add.click()
    const added = await waitForCalls(page, 'addLocalPicture', 3)
    const ids = added.map(([id]) => id)
    assert.ok(ids.every((id) => UUID_V4.test(id)), 'ids are version-4 UUIDs')
    assert.equal(new Set(ids).size, 3)
    assert.deepEqual(added.map(([, dataUrl]) => dataUrl), files.map((file) => `data:image/png;base64,${file.buffer.toString('base64')}`))
    await page.locator('[data-test="counter"]', { hasText: '1 / 3' }).waitFor()
    assert.equal(await add.isDisabled(), true, 'the picker is cleared')

    // One input event: the text is sent once, 1000 ms after it, however slowly keys would come.
    const description = page.locator('[data-test="description"]')
    await description.fill('Snare top, SM57')
    assert.deepEqual(await waitForCalls(page, 'editLocalDescription', 1), [[ids[0], 'Snare top, SM57']])

    // Arrow keys browse unless the focus is in a field.
    await page.locator('[data-test="track-title"]').press('ArrowRight')
    await page.locator('[data-test="counter"]', { hasText: '1 / 3' }).waitFor()
    await page.locator('h1, nav').first().click()
    await page.keyboard.press('ArrowRight')
    await page.locator('[data-test="counter"]', { hasText: '2 / 3' }).waitFor()
    await page.keyboard.press('ArrowLeft')

    // The plug-in's answer to each move is held back: the moved picture is on view at its new
    // place before the answer, and stays there after it.
    await page.locator('[data-test="counter"]', { hasText: '1 / 3' }).waitFor()
    await allAnswered(page)
    const dataUrls = added.map(([, dataUrl]) => dataUrl)
    const moved = { counter: '2 / 3', description: 'Snare top, SM57', picture: 0 }
    for (const [button, position, counter] of [['move-down', 1, '2 / 3'], ['move-up', 0, '1 / 3'], ['move-down', 1, '2 / 3']]) {
      await page.evaluate(() => window.__fakePlugin.hold('moveLocalPictureToPosition'))
      await page.locator(`[data-test="${button}"]`).click()
      assert.deepEqual((await callsOf(page, 'moveLocalPictureToPosition')).at(-1), [ids[0], position])
      assert.deepEqual(await localView(page, dataUrls), { ...moved, counter }, `${button}: the moved picture stays on view before the answer`)
      await page.evaluate(() => window.__fakePlugin.release('moveLocalPictureToPosition'))
      assert.equal(await page.evaluate((id) => window.__fakePlugin.state.localRecords[id].position, ids[0]), position)
      assert.deepEqual(await localView(page, dataUrls), { ...moved, counter }, `${button}: the moved picture stays on view after the answer`)
    }
    // The toasts of the added pictures go before the screenshot.
    await page.clock.fastForward(4000)
    await page.locator('.toast [role="alert"]').first().waitFor({ state: 'detached' })
    await shot(page, 'local-mode.png')

    await page.locator('[data-test="delete"]').click()
    const dialog = page.locator('[data-test="delete-dialog"]')
    await dialog.getByText('Are you sure you want to delete this picture?').waitFor()
    await dialog.getByRole('button', { name: 'Delete' }).click()
    assert.deepEqual(await waitForCalls(page, 'deleteLocalPicture', 1), [[ids[0]]])
    await page.locator('[data-test="counter"]', { hasText: '/ 2' }).waitFor()
  })
})

describe('cloud mode', () => {
  test('selects a project, version and track, creates a project and zooms a picture', async (t) => {
    const page = await openPage(t, pluginState({ mode: 1, projects: cloudProjects(), cloudPictures: CLOUD_PICTURES }))
    await page.locator('[data-view="cloud"]').waitFor()
    await waitForCalls(page, 'sendProjects', 1)

    await page.locator('[data-test="project"]').selectOption('p1')
    assert.deepEqual(await waitForCalls(page, 'setSelectedProjectId', 1), [['p1']])
    await page.waitForFunction(() => document.querySelector('[data-test="version"]').value === 'v2')
    await page.locator('[data-test="version"]').selectOption('v1')
    assert.deepEqual(await waitForCalls(page, 'setSelectedVersionId', 1), [['v1']])
    await page.locator('[data-test="version"]').selectOption('v2')
    await page.waitForFunction(() => document.querySelectorAll('[data-test="track"] option').length === 1)
    await page.locator('[data-test="track"]').selectOption('t1')
    assert.deepEqual(await waitForCalls(page, 'setSelectedTrackId', 1), [['t1']])

    // Ordered by position; the first one's full-size picture is asked for.
    await page.locator('[data-test="counter"]', { hasText: '1 / 3' }).waitFor()
    assert.equal(await page.locator('[data-test="description"]').inputValue(), 'Kick in\nKick out')
    assert.deepEqual((await waitForCalls(page, 'downloadPicture', 1))[0], ['i3'])
    await page.locator('[data-test="next"]').click()
    assert.equal(await page.locator('[data-test="description"]').inputValue(), '')
    await page.locator('[data-test="previous"]').click()

    const create = page.locator('[data-test="create"]').first()
    await create.click()
    const title = page.locator('[data-test="create-title"]').first()
    await page.waitForFunction(() => document.activeElement?.dataset.test === 'create-title')
    await title.fill('  New album  ')
    await page.locator('[data-test="create-button"]').first().click()
    assert.deepEqual(await waitForCalls(page, 'createProject', 1), [['New album']])
    await page.waitForFunction(() => [...document.querySelectorAll('[data-test="project"] option')].some((o) => o.text === 'New album'))
    assert.equal(await title.inputValue(), '')

    await page.locator('[data-test="open-external"]').click()
    assert.deepEqual(await waitForCalls(page, 'openToExternal', 1), [['https://pictures.invalid/i3.png']])

    const picture = page.locator('#zoomable')
    await page.waitForFunction(() => getComputedStyle(document.getElementById('zoomable')).backgroundImage.startsWith('url("data:image/png'))
    await shot(page, 'cloud-mode.png')
    await picture.hover()
    await page.mouse.wheel(0, -300)
    await page.waitForFunction(() => document.getElementById('zoomable').classList.contains('zoomed-in'))
    assert.equal(await picture.evaluate((element) => element.style.backgroundSize), '280% auto')
    await page.mouse.move(300, 250)
    await page.screenshot({ path: path.join(outputDir, 'cloud-mode-zoomed.png') })
    await picture.dblclick()
    assert.deepEqual(await waitForCalls(page, 'openInFullscreen', 1), [['i3']])
  })
})

describe('settings', () => {
  test('opens from the gear, sends a size once after typing and closes with Escape', async (t) => {
    const page = await openPage(t, pluginState({ mode: 2 }), { clock: true })
    const dialog = page.locator('#settingsModal')
    await page.getByRole('button', { name: 'Settings' }).click()
    await dialog.getByText('Save full resolution pictures locally').waitFor()
    assert.equal(await page.locator('[data-test="resizeMaxDimensionLocal"]').inputValue(), '2268')
    assert.equal(await page.locator('[data-test="resizeMaxDimensionCloud"]').inputValue(), '1134')
    await shot(page, 'settings.png')

    // The page's clock stands still while the fields change: the size waits its 1000 ms on that
    // clock alone, and the switch is sent at once.
    await stopClock(page)
    await page.locator('[data-test="resizeMaxDimensionLocal"]').fill('1500')
    await page.locator('[data-test="resize"]').uncheck()
    assert.deepEqual(await callsOf(page, 'editAppProperty'), [['resize', false]])
    await page.clock.runFor(999)
    assert.deepEqual(await callsOf(page, 'editAppProperty'), [['resize', false]])
    await page.clock.runFor(1)
    assert.deepEqual(await callsOf(page, 'editAppProperty'), [['resize', false], ['resizeMaxDimensionLocal', 1500]])
    await page.clock.resume()

    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'hidden' })
    await page.getByRole('button', { name: 'Settings' }).click()
    await dialog.getByText('Local folder').waitFor()
  })
})

describe('login', () => {
  test('shows the QR code and the code, polls until validated and logs in with the token', async (t) => {
    const page = await openPage(t, pluginState({ mode: 2, logged: false }), { clock: true })
    await page.getByRole('button', { name: 'login' }).click()
    const dialog = page.locator('#loginModal')
    await dialog.locator('[data-test="qrcode"]').waitFor()
    assert.equal(await dialog.locator('[data-test="login-code"]').textContent(), 'KV-4821-XQ')
    await page.waitForFunction(() => document.querySelector('[data-test="qrcode"]').naturalWidth > 0)
    // The page's clock stands still: the copy's check mark stays for the test to see, and the
    // service is polled when the test moves the clock on.
    await stopClock(page)
    await dialog.locator('[data-test="copy"]').click()
    await dialog.locator('[data-test="copied"]').waitFor()
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'KV-4821-XQ')
    await shot(page, 'login.png')

    const generate = harness.service.requests.filter((request) => request.path === '/qrtoken/generate').at(-1)
    assert.equal(generate.contentType, 'application/json')
    assert.ok(UUID_V4.test(generate.body.request_id))
    harness.service.validate(generate.body.request_id)

    await page.clock.runFor(2000)
    assert.deepEqual(await waitForCalls(page, 'loginWithToken', 1), [['jwt-for-tests']])
    await page.clock.resume()
    await dialog.waitFor({ state: 'hidden' })
    const polls = harness.service.requests.filter((request) => request.path === '/qrtoken/validated')
    assert.ok(polls.length >= 1)
    for (const poll of polls) assert.deepEqual(poll.body, { request_id: generate.body.request_id, token: 'KV-4821-XQ' })
    await page.locator('[data-test="account"]', { hasText: 'mixing.engineer@example.com' }).waitFor()
  })
})

describe('footer', () => {
  test('checks the plug-in version 30 s after opening and offers the download page', async (t) => {
    const page = await openPage(t, pluginState({ mode: 1, projects: cloudProjects() }), { clock: true })
    await page.locator('[data-test="plugin-version"]', { hasText: 'v0.3' }).waitFor()
    await page.locator('[data-test="sync"]', { hasText: 'Last updated: n/a' }).waitFor()
    const checks = () => harness.service.requests.filter((request) => request.path === '/api/plugin-version').length
    const before = checks()
    await page.clock.fastForward(29000)
    assert.equal(await page.locator('[data-test="update"]').count(), 0)
    assert.equal(checks(), before)
    await page.clock.fastForward(1500)
    await page.locator('[data-test="update"]').waitFor()
    assert.equal(harness.service.requests.filter((request) => request.path === '/api/plugin-version').at(-1).query, '?os=windows')
    const tip = await page.locator('[data-test="update"]').locator('xpath=..').getAttribute('data-tip')
    assert.equal(tip, 'A new plugin version is available: v0.4')
    await page.locator('[data-test="update"]').click()
    assert.deepEqual(await waitForCalls(page, 'openToExternal', 1), [[`${harness.service.origin}/plugin-download`]])

    await page.locator('[data-test="sync"]').click()
    await waitForCalls(page, 'syncProjects', 1)
    await page.locator('[data-test="sync"]', { hasText: /Last updated: .*2026/ }).waitFor()
  })
})

// Text from the plug-in, the service or the network is never read as markup: each place shows the
// payload literally and nothing runs.
describe('hostile text', () => {
  const PAYLOAD = '<img src=x onerror="window.__xss=(window.__xss||0)+1">'

  function hostileProjects() {
    const projects = cloudProjects()
    const project = projects.projects.p1
    project.title = PAYLOAD
    project.versions.v2.title = PAYLOAD
    project.versions.v2.tracks.t1.title = PAYLOAD
    project.versions.v2.tracks.t1.items.i3.description = `${PAYLOAD}\n${PAYLOAD}`
    return projects
  }

  const selection = { selectedProjectId: 'p1', selectedVersionId: 'v2', selectedTrackId: 't1' }
  const text = (selector) => (page) => page.locator(selector).first().textContent()
  const value = (selector) => (page) => page.locator(selector).first().inputValue()
  const optionText = (selector) => (page) => page.locator(`${selector} option:checked`).textContent()

  // place, plug-in state, what brings the text on screen, how to read it back, the text expected
  const PLACES = [
    ['project title', { mode: 1 }, null, optionText('[data-test="project"]'), PAYLOAD],
    ['version title', { mode: 1 }, null, optionText('[data-test="version"]'), PAYLOAD],
    ['track title', { mode: 1 }, null, optionText('[data-test="track"]'), PAYLOAD],
    ['cloud description, editable', { mode: 1 }, null, value('[data-test="description"]'), `${PAYLOAD}\n${PAYLOAD}`],
    ['cloud description, read-only', { mode: 1, logged: false }, null, text('[data-test="description-read-only"] p'), PAYLOAD + PAYLOAD],
    ['e-mail', { mode: 1, email: `a${PAYLOAD}` }, null, text('[data-test="account"]'), `a${PAYLOAD}`.slice(0, 35) + '...'],
    ['toast message', { mode: 1 }, (page) => page.evaluate((p) => window.__fakePlugin.send.toast('error', p), PAYLOAD), text('.toast [role="alert"]'), PAYLOAD],
    ['version text', { mode: 1, versionText: PAYLOAD }, null, text('[data-test="plugin-version"]'), PAYLOAD],
    [
      'new version text',
      { mode: 1, clock: true },
      (page) => page.clock.fastForward(31000),
      (page) => page.locator('[data-test="update"]').locator('xpath=..').getAttribute('data-tip'),
      `A new plugin version is available: v${PAYLOAD}`,
    ],
    ['local track title', { mode: 2, localTrackTitle: PAYLOAD }, null, value('[data-test="track-title"]'), PAYLOAD],
    ['local description', { mode: 2, localDescription: PAYLOAD }, null, value('[data-test="description"]'), PAYLOAD],
    ['login code', { mode: 2, logged: false }, (page) => page.getByRole('button', { name: 'login' }).click(), text('[data-test="login-code"]'), PAYLOAD],
  ]

  let hostileService
  before(async () => {
    hostileService = await startFakeService({ code: PAYLOAD, version: { version_number: 4, version_text: PAYLOAD } })
  })
  after(() => hostileService?.close())

  for (const [place, options, show, read, expected] of PLACES)
    test(`${place} stays literal text`, async (t) => {
      const state = pluginState({ mode: options.mode, logged: options.logged ?? true })
      state.appProperties.baseUrl = hostileService.origin
      if (options.versionText) state.appProperties.versionText = options.versionText
      if (options.email) state.status.userEmail = options.email
      if (options.localTrackTitle) state.parameters.localTrackTitle = options.localTrackTitle
      if (options.mode === 1) {
        state.projects = hostileProjects()
        Object.assign(state.parameters, selection)
        state.cloudPictures = CLOUD_PICTURES
      }
      if (options.localDescription) {
        state.localRecords = { a: { id: 'a', position: 0, inserted_at: '2026-03-14T08:00:00Z', type: 'picture', description: options.localDescription } }
        state.pictures = { a: CLOUD_PICTURES.i3 }
      }
      const page = await openPage(t, state, { clock: options.clock })
      await page.locator('[data-view]').waitFor()
      if (show) await show(page)
      if (options.clock) await page.locator('[data-test="update"]').waitFor()
      assert.equal(await read(page), expected)
      assert.deepEqual(await page.evaluate(() => window.__injected), [], 'no element was made from the text')
      assert.equal(await page.evaluate(() => window.__xss), undefined)
    })
})
