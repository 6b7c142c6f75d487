// The QR-code login against a stubbed fetch, with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountView } from './mountView'

const BASE = 'https://service.test'
let view
let service

// A stub of the web service: answers by path; each answer can be held back and released later.
function stubService() {
  const requests = []
  const state = { code: 'CODE-1', validated: false, hold: false, held: [], unreachable: false }
  let codes = 0
  const fetch = vi.fn((url, options) => {
    const body = options.body === undefined ? undefined : JSON.parse(options.body)
    requests.push({ url, method: options.method, headers: options.headers, body })
    if (state.unreachable) return Promise.reject(new TypeError('Failed to fetch'))
    const path = url.slice(BASE.length)
    let answer
    if (path === '/qrtoken/generate') answer = { qrcode: 'iVBORw0KGgo', token: `CODE-${++codes}` }
    else if (path === '/qrtoken/validated') answer = state.validated ? { jwt: `jwt-of-${body.token}` } : { message: 'pending' }
    else return Promise.reject(new TypeError('Failed to fetch'))
    const response = { json: () => Promise.resolve(answer) }
    if (!state.hold) return Promise.resolve(response)
    return new Promise((resolve) => state.held.push(() => resolve(response)))
  })
  vi.stubGlobal('fetch', fetch)
  return { requests, state, fetch, polls: () => requests.filter((r) => r.url.endsWith('/validated')).map((r) => r.body) }
}

beforeEach(async () => {
  vi.useFakeTimers()
  service = stubService()
  view = await mountView('../../src/components/LoginPopup.vue', { appProperties: { baseUrl: BASE }, status: { logged: false } })
})

afterEach(() => {
  view.wrapper.unmount()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

const settle = () => vi.advanceTimersByTimeAsync(0)
async function openDialog() {
  view.store.toggleLoginPopup()
  await settle()
}

describe('login dialog', () => {
  it('asks for one code, shows it and polls with the same request id every 2000 ms', async () => {
    await openDialog()
    const [generate] = service.requests
    expect(generate).toMatchObject({ url: `${BASE}/qrtoken/generate`, method: 'POST', headers: { 'Content-Type': 'application/json' } })
    expect(generate.body.request_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(view.wrapper.find('#loginModal').element.open).toBe(true)
    expect(view.wrapper.find('[data-test="qrcode"]').attributes('src')).toBe('data:image/png;base64,iVBORw0KGgo')
    expect(view.wrapper.find('[data-test="login-code"]').text()).toBe('CODE-1')

    await vi.advanceTimersByTimeAsync(1999)
    expect(service.polls()).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(4000)
    expect(service.polls()).toEqual(Array(3).fill({ request_id: generate.body.request_id, token: 'CODE-1' }))
    expect(view.calls('loginWithToken')).toEqual([])
  })

  it('logs in once with the token and closes when the code was confirmed', async () => {
    await openDialog()
    service.state.validated = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(view.calls('loginWithToken')).toEqual([['jwt-of-CODE-1']])
    expect(view.store.showLoginPopup).toBe(false)
    expect(view.wrapper.find('#loginModal').element.open).toBe(false)
    await vi.advanceTimersByTimeAsync(10000)
    expect(service.polls()).toHaveLength(1)
    expect(view.calls('loginWithToken')).toHaveLength(1)
  })

  it('stops polling at once when closed, and ignores answers that arrive afterwards', async () => {
    await openDialog()
    service.state.hold = true
    service.state.validated = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(service.polls()).toHaveLength(1)
    view.store.toggleLoginPopup()
    await settle()
    service.state.held.forEach((release) => release())
    await vi.advanceTimersByTimeAsync(10000)
    expect(service.polls()).toHaveLength(1)
    expect(view.calls('loginWithToken')).toEqual([])
  })

  it('starts a new attempt on each opening and never mixes its id with an older code', async () => {
    await openDialog()
    view.store.toggleLoginPopup()
    await settle()
    // The second code is late: until it comes, nothing is polled and no old code is shown.
    service.state.hold = true
    await openDialog()
    expect(view.wrapper.find('[data-test="login-code"]').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(4000)
    expect(service.polls()).toEqual([])
    service.state.hold = false
    service.state.held.forEach((release) => release())
    await vi.advanceTimersByTimeAsync(2000)
    const secondId = service.requests.filter((r) => r.url.endsWith('/generate'))[1].body.request_id
    expect(service.polls()).toEqual([{ request_id: secondId, token: 'CODE-2' }])
    expect(view.wrapper.find('[data-test="login-code"]').text()).toBe('CODE-2')
  })

  it('shows only the labels and polls nothing when no code can be had', async () => {
    service.state.unreachable = true
    await openDialog()
    await vi.advanceTimersByTimeAsync(6000)
    expect(service.requests.map((r) => r.url)).toEqual([`${BASE}/qrtoken/generate`])
    expect(view.wrapper.find('[data-test="qrcode"]').exists()).toBe(false)
    expect(view.wrapper.find('#loginModal').text()).toBe(
      'AuthenticationXQrCodeFlash the QR code with the mobile app.CodeUse this code on the desktop or mobile app.',
    )
  })

  it('closes with X and with Escape', async () => {
    await openDialog()
    await view.wrapper.find('button').trigger('click')
    expect(view.store.showLoginPopup).toBe(false)
    await openDialog()
    view.wrapper.find('#loginModal').element.close()
    expect(view.store.showLoginPopup).toBe(false)
  })
})

describe('copy to clipboard', () => {
  it('copies the code, shows the check mark for 2000 ms and ignores clicks meanwhile', async () => {
    const writeText = vi.fn(() => Promise.resolve())
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } })
    await openDialog()
    const button = view.wrapper.find('[data-test="copy"]')
    await button.trigger('click')
    await settle()
    expect(writeText).toHaveBeenCalledWith('CODE-1')
    expect(view.wrapper.find('[data-test="copied"]').exists()).toBe(true)
    await button.trigger('click')
    expect(writeText).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(view.wrapper.find('[data-test="copied"]').exists()).toBe(false)
  })

  it('shows nothing when the write fails', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: () => Promise.reject(new Error('denied')) } })
    await openDialog()
    await view.wrapper.find('[data-test="copy"]').trigger('click')
    await settle()
    expect(view.wrapper.find('[data-test="copied"]').exists()).toBe(false)
  })
})
