import { afterEach, describe, expect, it } from 'vitest'
import { mountView } from './mountView'

let view
afterEach(() => view?.wrapper.unmount())

describe('mode toggle', () => {
  it.each([
    // mode, status, thumbnails, switch on, disabled
    [1, { logged: true }, {}, true, false],
    [1, { logged: false }, {}, true, false],
    [1, { logged: false }, { a: 'data:' }, true, true],
    [1, { logged: true, fromAnotherAccount: true }, {}, true, true],
    [2, { logged: true }, {}, false, false],
    [2, { logged: true }, { a: 'data:' }, false, true],
    [2, { logged: false }, {}, false, true],
  ])('in mode %s with %j and thumbnails %j is on: %s, disabled: %s', async (mode, status, cachedPictures, on, disabled) => {
    view = await mountView('../../src/components/ModeToggle.vue', { parameters: { mode }, status, cachedPictures })
    const toggle = view.wrapper.find('[data-test="mode-toggle"]').element
    expect(toggle.checked).toBe(on)
    expect(toggle.disabled).toBe(disabled)
  })

  it('asks for the other mode and keeps showing the plug-in mode until it changes', async () => {
    view = await mountView('../../src/components/ModeToggle.vue', { parameters: { mode: 2 }, status: { logged: true } })
    const toggle = view.wrapper.find('[data-test="mode-toggle"]')
    await toggle.setValue(true)
    expect(view.calls('toggleMode')).toEqual([[1]])
    expect(toggle.element.checked).toBe(false)
    view.store.parameters = { mode: 1 }
    await view.wrapper.vm.$nextTick()
    expect(toggle.element.checked).toBe(true)
    const texts = view.wrapper.findAll('span')
    expect(texts.map((span) => [span.text(), span.classes().includes('opacity-40')])).toEqual([['Local', true], ['Cloud', false]])
  })
})

describe('login button and account menu', () => {
  it.each([
    ['a@b.example', 'a@b.example'],
    ['x'.repeat(35), 'x'.repeat(35)],
    ['y'.repeat(40), `${'y'.repeat(35)}...`],
    [null, ''],
  ])('shows the e-mail %j as %j', async (userEmail, shown) => {
    view = await mountView('../../src/components/Login.vue', { status: { logged: true, userEmail } })
    expect(view.wrapper.find('[data-test="account"]').text()).toBe(shown)
  })

  it('logs out at once from the menu', async () => {
    view = await mountView('../../src/components/Login.vue', { status: { logged: true, userEmail: 'a@b.example' } })
    await view.wrapper.find('a').trigger('click')
    expect(view.wrapper.find('a').text()).toBe('Logout')
    expect(view.calls('logout')).toEqual([[]])
  })

  it('opens the login dialog while logged out', async () => {
    view = await mountView('../../src/components/Login.vue', { status: { logged: false } })
    const button = view.wrapper.find('button')
    expect(button.element.textContent).toBe('\u00a0login')
    await button.trigger('click')
    expect(view.store.showLoginPopup).toBe(true)
  })
})

it('the bar holds the name, the switch, the account and the gear', async () => {
  view = await mountView('../../src/components/Navbar.vue', { parameters: { mode: 2 }, status: { logged: false } })
  expect(view.wrapper.text()).toContain('Kelvoro')
  expect(view.wrapper.find('[data-test="mode-toggle"]').exists()).toBe(true)
  expect(view.wrapper.find('button[aria-label="Settings"]').exists()).toBe(true)
  expect(view.wrapper.find('#settingsModal').exists()).toBe(true)
})
