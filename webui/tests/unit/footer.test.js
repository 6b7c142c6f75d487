import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountView } from './mountView'

const SETTINGS = { baseUrl: 'https://service.test', platform: 'windows', versionNumber: '9', versionText: 'v0.9' }
let view
let answer
let requests

beforeEach(() => {
  vi.useFakeTimers()
  requests = []
  answer = { version_number: 10, version_text: '1.0' }
  vi.stubGlobal(
    'fetch',
    vi.fn((url, options) => {
      requests.push([options.method, url])
      return answer === null ? Promise.reject(new TypeError('Failed to fetch')) : Promise.resolve({ json: () => Promise.resolve(answer) })
    }),
  )
})

afterEach(() => {
  view?.wrapper.unmount()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

async function mountFooter(state = {}) {
  view = await mountView('../../src/components/Footer.vue', { appProperties: SETTINGS, parameters: { mode: 1 }, status: {}, ...state })
  return view
}

const update = () => view.wrapper.find('[data-test="update"]')

describe('version check', () => {
  it('first checks after 30 s, and every day from the start', async () => {
    await mountFooter()
    await vi.advanceTimersByTimeAsync(29999)
    expect(requests).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(requests).toEqual([['GET', 'https://service.test/api/plugin-version?os=windows']])
    await vi.advanceTimersByTimeAsync(86400000 - 30001)
    expect(requests).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(requests).toHaveLength(2)
  })

  it.each([
    [{ version_number: 10, version_text: '1.0' }, '9', true],
    [{ version_number: 9, version_text: '0.9' }, '9', false],
    [{ version_number: 4, version_text: '0.4' }, '3', true],
    [{ version_number: 3, version_text: '0.3' }, '3', false],
    [{ error: 'not found' }, '3', false],
    [null, '3', false],
  ])('with the answer %j against the setting %j shows the update: %s', async (given, versionNumber, shown) => {
    answer = given
    await mountFooter({ appProperties: { ...SETTINGS, versionNumber } })
    await vi.advanceTimersByTimeAsync(30000)
    expect(update().exists()).toBe(shown)
    if (shown) expect(update().element.parentElement.dataset.tip).toBe(`A new plugin version is available: v${given.version_text}`)
  })

  it('opens the download page and keeps the version text it started with', async () => {
    await mountFooter()
    await vi.advanceTimersByTimeAsync(30000)
    await update().trigger('click')
    expect(view.calls('openToExternal')).toEqual([['https://service.test/plugin-download']])
    view.store.appProperties = { ...SETTINGS, versionText: 'v9.9' }
    await view.wrapper.vm.$nextTick()
    expect(view.wrapper.find('[data-test="plugin-version"]').text()).toBe('v0.9')
  })

  it('stops checking when it goes', async () => {
    await mountFooter()
    view.wrapper.unmount()
    view = undefined
    await vi.advanceTimersByTimeAsync(86400000 * 2)
    expect(requests).toEqual([])
  })
})

describe('sync line', () => {
  it.each([
    [1, null, 'Last updated: n/a'],
    [1, '', 'Last updated: n/a'],
    [1, '2026-03-14T09:26:53.589+01:00', null],
    [2, '2026-03-14T09:26:53.589+01:00', undefined],
  ])('in mode %s with last sync %j reads %j', async (mode, lastSync, text) => {
    await mountFooter({ parameters: { mode }, status: { lastSync } })
    const line = view.wrapper.find('[data-test="sync"]')
    if (text === undefined) return expect(line.exists()).toBe(false)
    expect(line.text().replace(/\u00a0/g, ' ')).toMatch(text ?? /^Last updated: .*2026/)
    await line.trigger('click')
    expect(view.calls('syncProjects')).toEqual([[]])
  })
})
