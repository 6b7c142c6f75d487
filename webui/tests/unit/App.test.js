import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { installFakeJuce } from './fakeJuce'

const EVENTS = [
  'appPropertiesUpdate', 'statusUpdate', 'parametersUpdate', 'projectsUpdate',
  'cachedPicturesUpdate', 'cachedPicturesHDUpdate', 'localPicturesUpdate', 'displayToast',
]

let juce
let wrapper

async function mountApp(entries = {}) {
  vi.resetModules()
  juce = installFakeJuce(entries)
  const { default: App } = await import('../../src/App.vue')
  wrapper = mount(App, { global: { plugins: [createPinia()] }, attachTo: document.body })
  return wrapper
}

afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

describe('App start', () => {
  it('registers every handler before it asks the plug-in for anything', async () => {
    let handlersAtFirstCall
    vi.resetModules()
    juce = installFakeJuce()
    juce.postMessage.mockImplementationOnce(() => {
      handlersAtFirstCall = juce.handlerCounts()
    })
    const { default: App } = await import('../../src/App.vue')
    wrapper = mount(App, { global: { plugins: [createPinia()] } })

    for (const name of EVENTS) expect(handlersAtFirstCall[name], name).toBe(1)
  })

  it('asks for the settings, the status and the parameters, in this order', async () => {
    await mountApp()
    expect(juce.invocations().map((call) => [call.name, call.params])).toEqual([
      ['sendAppProperties', []],
      ['sendStatus', []],
      ['sendParameters', []],
    ])
  })

  it('takes the answers that arrive right after the calls', async () => {
    await mountApp({ parameters: '{"mode":1}' })
    juce.emit('parametersUpdate', '{\r\n  "mode": 2\r\n}')
    juce.emit('statusUpdate', '{"status":{"logged":true}}')
    await wrapper.vm.$nextTick()

    expect(wrapper.find('[data-view="local"]').exists()).toBe(true)
  })

  it('removes every handler when it goes', async () => {
    await mountApp()
    wrapper.unmount()
    wrapper = undefined

    for (const name of EVENTS) expect(juce.handlerCounts()[name], name).toBe(0)
  })
})

describe('App view', () => {
  it.each([
    ['1', 'cloud'],
    ['2', 'local'],
    ['"1"', null],
    ['3', null],
    [undefined, null],
  ])('for mode %s is %s', async (mode, view) => {
    await mountApp(mode === undefined ? {} : { parameters: `{"mode":${mode}}` })
    expect(wrapper.find('[data-view="cloud"]').exists()).toBe(view === 'cloud')
    expect(wrapper.find('[data-view="local"]').exists()).toBe(view === 'local')
  })
})

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  const alerts = () => wrapper.findAll('[role="alert"]')

  it('show two toasts of one moment in arrival order, each for 4000 ms', async () => {
    await mountApp()
    juce.emit('displayToast', '{"message":"first","type":"success"}')
    juce.emit('displayToast', '{"message":"second","type":"error"}')
    await wrapper.vm.$nextTick()
    expect(alerts().map((alert) => alert.text())).toEqual(['first', 'second'])

    vi.advanceTimersByTime(3999)
    await wrapper.vm.$nextTick()
    expect(alerts()).toHaveLength(2)

    vi.advanceTimersByTime(1)
    await wrapper.vm.$nextTick()
    expect(alerts()).toHaveLength(0)
  })

  it('let a later toast stay its own full time', async () => {
    await mountApp()
    juce.emit('displayToast', '{"message":"early"}')
    await wrapper.vm.$nextTick()
    vi.advanceTimersByTime(2000)
    juce.emit('displayToast', '{"message":"late"}')
    await wrapper.vm.$nextTick()

    vi.advanceTimersByTime(2000)
    await wrapper.vm.$nextTick()
    expect(alerts().map((alert) => alert.text())).toEqual(['late'])
  })

  it.each([
    ['success', 'alert-success'],
    ['error', 'alert-error'],
    ['info', 'alert-info'],
    ['warning', null],
    ['constructor', null],
  ])('of type %s show as %s', async (type, alertClass) => {
    await mountApp()
    juce.emit('displayToast', JSON.stringify({ message: 'm', type }))
    await wrapper.vm.$nextTick()

    const classes = alerts()[0].classes()
    expect(classes).toContain('alert')
    for (const known of ['alert-success', 'alert-error', 'alert-info']) expect(classes.includes(known)).toBe(known === alertClass)
  })

  it('show the message as text, never as markup', async () => {
    await mountApp()
    juce.emit('displayToast', '{"message":"<img src=x onerror=alert(1)><b>bold</b>","type":"error"}')
    await wrapper.vm.$nextTick()

    expect(alerts()[0].text()).toBe('<img src=x onerror=alert(1)><b>bold</b>')
    expect(alerts()[0].find('img').exists()).toBe(false)
  })
})
