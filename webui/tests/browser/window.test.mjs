// The page within its window, in headless Chromium: nothing reaches past the window's edges, the
// keys that browse pictures scroll nothing, toasts let clicks through to the controls under them,
// and tooltips go when the full-screen viewer opens.
//   KELVORO_WEBUI_ARCHIVE=<Archive.zip> KELVORO_TEST_OUTPUT=<dir> node --test tests/browser/
import assert from 'node:assert/strict'
import path from 'node:path'
import { describe, test } from 'node:test'
import { makePng, pngDataUrl } from './pictures.mjs'
import { callsOf, CLOUD_PICTURES, cloudProjects, DEFAULT_VIEWPORT, openPage, outputDir, pluginState, shot, stopClock } from './views-harness.mjs'

// The editor's smallest size, and a large one.
const SIZES = [
  { width: 600, height: 500 },
  { width: 1600, height: 1000 },
]

const LOCAL_PICTURES = [pngDataUrl(320, 200, [200, 60, 40]), pngDataUrl(320, 200, [40, 160, 90]), pngDataUrl(320, 200, [60, 80, 200])]

function localState({ withFiles = true, ...rest } = {}) {
  const localRecords = {}
  const pictures = {}
  LOCAL_PICTURES.forEach((dataUrl, position) => {
    const id = `p${position}`
    localRecords[id] = { id, position, inserted_at: '2026-03-14T08:00:00Z', type: 'picture', ...(withFiles ? { local_path: `/home/me/Pictures/${id}.jpg` } : {}) }
    pictures[id] = dataUrl
  })
  return pluginState({ mode: 2, localRecords, pictures, ...rest })
}

function cloudState() {
  const state = pluginState({ mode: 1, projects: cloudProjects(), pictures: CLOUD_PICTURES, cloudPictures: CLOUD_PICTURES })
  Object.assign(state.parameters, { selectedProjectId: 'p1', selectedVersionId: 'v2', selectedTrackId: 't1' })
  return state
}

const VIEWS = [
  ['local', () => localState()],
  ['local without picture files', () => localState({ withFiles: false })],
  ['cloud', () => cloudState()],
]

// The boxes of the tooltips' bubbles, their ::before, which no DOM call measures: taken through
// the browser's inspector interface. Tooltips that are not laid out have none.
async function tooltipBubbles(page) {
  const cdp = await page.context().newCDPSession(page)
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 })
    const bubbles = []
    const visit = async (node) => {
      const list = node.attributes ?? []
      const attribute = (name) => list[list.indexOf(name) + 1]
      const before = (node.pseudoElements ?? []).find((pseudo) => pseudo.pseudoType === 'before')
      if (list.includes('data-tip') && /\btooltip\b/.test(attribute('class') ?? '') && before) {
        try {
          const { model } = await cdp.send('DOM.getBoxModel', { nodeId: before.nodeId })
          const xs = model.border.filter((_, n) => n % 2 === 0)
          const ys = model.border.filter((_, n) => n % 2 === 1)
          bubbles.push({ tip: attribute('data-tip'), left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys) })
        } catch {}
      }
      for (const child of node.children ?? []) await visit(child)
    }
    await visit(root)
    return bubbles
  } finally {
    await cdp.detach()
  }
}

// Scroll widths of the document and of the main area, each beside its own width.
const widths = (page) =>
  page.evaluate(() => {
    const main = document.querySelector('main')
    const root = document.documentElement
    return { page: [root.scrollWidth, root.clientWidth], main: [main.scrollWidth, main.clientWidth] }
  })

const bubbleOpacity = (tooltip) => tooltip.evaluate((element) => getComputedStyle(element, '::before').opacity)

describe('nothing reaches past the window', () => {
  for (const size of SIZES)
    for (const [view, state] of VIEWS)
      test(`${view} at ${size.width} x ${size.height}, each tooltip open in turn`, async (t) => {
        const page = await openPage(t, state(), { viewport: size })
        await page.locator('[data-test="counter"]').waitFor()
        const tooltips = page.locator('.tooltip[data-tip]').filter({ visible: true })
        const count = await tooltips.count()
        assert.ok(count >= 2, 'the view has tooltips')
        for (let n = 0; n < count; n++) {
          const tooltip = tooltips.nth(n)
          const tip = await tooltip.getAttribute('data-tip')
          await tooltip.hover()
          assert.equal(await bubbleOpacity(tooltip), '1', `"${tip}" is shown`)
          assert.deepEqual(await widths(page), { page: [size.width, size.width], main: [size.width, size.width] }, `no scroll width with "${tip}" shown`)
          for (const bubble of await tooltipBubbles(page)) {
            const inside = bubble.left >= 0 && bubble.right <= size.width && bubble.top >= 0 && bubble.bottom <= size.height
            assert.ok(inside, `"${bubble.tip}" lies within the window: ${JSON.stringify(bubble)}`)
          }
        }
        // The view's right-most tooltips are the ones near an edge.
        await page.locator('[data-test="fullscreen"]').hover()
        await page.screenshot({ path: path.join(outputDir, `window-${view.replaceAll(' ', '-')}-${size.width}x${size.height}.png`) })
      })
})

describe('browsing with the keys', () => {
  for (const size of [SIZES[0], DEFAULT_VIEWPORT, SIZES[1]])
    test(`ArrowRight at ${size.width} x ${size.height} changes the picture and scrolls nothing`, async (t) => {
      const page = await openPage(t, localState(), { viewport: size })
      await page.locator('[data-test="counter"]', { hasText: '1 / 3' }).waitFor()
      // A tooltip is open under the pointer, and no field has the focus.
      await page.locator('[data-test="fullscreen"]').hover()
      await page.evaluate(() => {
        document.activeElement?.blur()
        window.addEventListener('keydown', (event) => (window.__browseKeyPrevented = event.defaultPrevented))
      })
      const where = () =>
        page.evaluate(() => {
          const main = document.querySelector('main')
          const label = [...document.querySelectorAll('span')].find((span) => span.textContent === 'Track title:')
          return { main: [main.scrollLeft, main.scrollTop], page: [window.scrollX, window.scrollY], label: label.getBoundingClientRect().x }
        })
      const before = await where()
      await page.keyboard.press('ArrowRight')
      await page.locator('[data-test="counter"]', { hasText: '2 / 3' }).waitFor()
      assert.equal(await page.evaluate(() => window.__browseKeyPrevented), true, 'the key does not also scroll')
      assert.deepEqual(await where(), before, 'nothing moved')
      assert.deepEqual(before.main.concat(before.page), [0, 0, 0, 0])
      await shot(page, `arrow-right-${size.width}x${size.height}.png`)
    })
})

describe('toasts', () => {
  const PICTURE_FILE = { name: 'picture.png', mimeType: 'image/png', buffer: makePng(64, 40, [40, 120, 220]) }

  // case, plug-in state, how many toasts, the control, what shows in the page once the click reached it
  const CASES = [
    ['right chevron', () => localState(), 14, '[data-test="next"]', () => document.querySelector('[data-test="counter"]').textContent === '2 / 3'],
    ['settings button', () => localState(), 2, 'button[aria-label="Settings"]', () => document.getElementById('settingsModal').open],
    ['login button', () => localState({ logged: false }), 2, 'nav button:has-text("login")', () => document.getElementById('loginModal').open],
    ['"Add pictures"', () => localState(), 2, 'button:has-text("Add pictures")', () => window.__fakePlugin.calls.some((call) => call.name === 'addLocalPicture')],
  ]

  for (const [name, state, count, control, reached] of CASES)
    test(`let a click through to the ${name} under ${count} of them`, async (t) => {
      const page = await openPage(t, state(), { clock: true })
      await page.locator('[data-test="counter"]', { hasText: '1 / 3' }).waitFor()
      await page.locator('[data-test="picker"]').setInputFiles([PICTURE_FILE])
      // No toast goes away while the test runs.
      await stopClock(page)
      await page.evaluate((n) => {
        for (let k = 1; k <= n; k++) window.__fakePlugin.send.toast(k % 3 === 0 ? 'error' : 'success', `A new picture has been added (${k})`)
      }, count)
      const toasts = page.locator('.toast [role="alert"]')
      assert.equal(await toasts.count(), count)

      const target = await page.locator(control).boundingBox()
      const x = target.x + target.width / 2
      const y = target.y + target.height / 2
      const covering = await page.evaluate(
        ([px, py]) =>
          [...document.querySelectorAll('.toast [role="alert"]')].filter((toast) => {
            const box = toast.getBoundingClientRect()
            return px >= box.left && px <= box.right && py >= box.top && py <= box.bottom
          }).length,
        [x, y],
      )
      assert.equal(covering, 1, 'a toast lies over the middle of the control')
      assert.equal(await page.evaluate(reached), false)

      await page.mouse.click(x, y)
      await page.waitForFunction(reached, null, { timeout: 10000 }).catch(() => assert.fail(`the click on the ${name} did not reach it`))
      assert.equal(await toasts.count(), count, 'the toasts stay')
      await page.screenshot({ path: path.join(outputDir, `toasts-clicked-through-to-${name.replaceAll('"', '').replaceAll(' ', '-')}.png`) })
    })
})

describe('tooltips and the full-screen viewer', () => {
  // view, plug-in state, how the viewer is opened from the "Open in fullscreen" icon
  const CASES = [
    ['local', () => localState(), 'click'],
    ['local', () => localState(), 'Enter'],
    ['cloud', () => cloudState(), 'click'],
  ]

  for (const [view, state, how] of CASES)
    test(`${view}: "Open in fullscreen" by ${how} hides its tooltip, which does not come back by itself`, async (t) => {
      const page = await openPage(t, state())
      await page.locator('[data-test="counter"]').waitFor()
      const button = page.locator('[data-test="fullscreen"]')
      const tooltip = page.locator('.tooltip', { has: button })
      if (how === 'click') {
        await button.hover()
      } else {
        await page.keyboard.press('Tab')
        await button.focus()
      }
      assert.equal(await bubbleOpacity(tooltip), '1')

      if (how === 'click') await button.click()
      else await page.keyboard.press('Enter')
      assert.equal((await callsOf(page, 'openInFullscreen')).length, 1)
      // The pointer rests where it was, as it does while the viewer covers the editor and after
      // the viewer closes; nothing in the tooltip holds a focus that would show it.
      assert.equal(await bubbleOpacity(tooltip), '0', 'hidden while the pointer stays on it')
      const focusShows = await tooltip.evaluate((element) => element.contains(document.activeElement) && document.activeElement.matches(':focus-visible'))
      assert.equal(focusShows, how === 'Enter', 'a focus the pointer gave is taken away; the keyboard keeps its own')
      await page.screenshot({ path: path.join(outputDir, `viewer-opened-${view}-${how}.png`) })

      // Once the user moves on, the tooltip works as before.
      if (how === 'click') {
        await page.mouse.move(0, 0)
        assert.equal(await bubbleOpacity(tooltip), '0')
        await button.hover()
      } else {
        await page.keyboard.press('Tab')
        assert.equal(await bubbleOpacity(tooltip), '0')
        await page.keyboard.press('Shift+Tab')
      }
      assert.equal(await bubbleOpacity(tooltip), '1', 'shown again when the user comes back to it')
    })
})
