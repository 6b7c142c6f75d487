import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountView } from './mountView'

const SETTINGS = {
  resize: '1',
  resizeMaxDimensionLocal: '2268',
  resizeMaxDimensionCloud: '1134',
  localSave: '0',
  localSaveFolder: 'C:\\Pictures',
}

let view
beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  view?.wrapper.unmount()
  vi.useRealTimers()
})

async function open(appProperties = SETTINGS) {
  view = await mountView('../../src/components/Settings.vue', { appProperties })
  return view
}

const field = (name) => view.wrapper.find(`[data-test="${name}"]`)
const edits = () => view.calls('editAppProperty')

async function type(name, value) {
  await field(name).setValue(value)
}

describe('settings fields', () => {
  it.each([
    // settings, cloud field, local field
    [SETTINGS, '1134', '2268'],
    [{ resizeMaxDimensionCloud: '800', resizeMaxDimensionLocal: '1500px' }, '800', '1500'],
    [{}, '1134', '2268'],
    [{ resizeMaxDimensionCloud: '', resizeMaxDimensionLocal: 'big' }, '1134', '2268'],
  ])('with %j show the sizes %s and %s', async (settings, cloud, local) => {
    await open(settings)
    expect(field('resizeMaxDimensionCloud').element.value).toBe(cloud)
    expect(field('resizeMaxDimensionLocal').element.value).toBe(local)
  })

  it.each([
    ['resize', { resize: '1' }, true],
    ['resize', { resize: '0' }, false],
    ['resize', { resize: 'true' }, false],
    ['localSave', { localSave: '1' }, true],
    ['localSave', {}, false],
  ])('checks %s for %j: %s', async (name, settings, checked) => {
    await open(settings)
    expect(field(name).element.checked).toBe(checked)
  })

  it.each([
    ['resize', true, false],
    ['localSave', false, true],
  ])('sends %s at once when flipped', async (name, before, after) => {
    await open({ ...SETTINGS, resize: before ? '1' : '0', localSave: before ? '1' : '0' })
    await field(name).setValue(after)
    expect(edits()).toEqual([[name, after]])
  })

  it('sends a typed size once, as a number, 1000 ms after the last key', async () => {
    await open()
    await type('resizeMaxDimensionLocal', '2')
    vi.advanceTimersByTime(500)
    await type('resizeMaxDimensionLocal', '2000')
    vi.advanceTimersByTime(999)
    expect(edits()).toEqual([])
    vi.advanceTimersByTime(1)
    expect(edits()).toEqual([['resizeMaxDimensionLocal', 2000]])
  })

  it('sends both sizes when both are typed within one second', async () => {
    await open()
    await type('resizeMaxDimensionCloud', '900')
    vi.advanceTimersByTime(300)
    await type('resizeMaxDimensionLocal', '1800')
    await type('localSaveFolder', 'D:\\Shots')
    vi.advanceTimersByTime(1000)
    expect(edits()).toEqual([
      ['resizeMaxDimensionCloud', 900],
      ['resizeMaxDimensionLocal', 1800],
      ['localSaveFolder', 'D:\\Shots'],
    ])
  })

  it('never sends an emptied size, which would turn resizing off, and shows the setting again', async () => {
    await open()
    await type('resizeMaxDimensionCloud', '12')
    await type('resizeMaxDimensionCloud', '')
    vi.advanceTimersByTime(2000)
    expect(edits()).toEqual([])
    await field('resizeMaxDimensionCloud').trigger('change')
    expect(field('resizeMaxDimensionCloud').element.value).toBe('1134')
  })

  it('keeps what the user types while another field saves', async () => {
    await open()
    await type('resizeMaxDimensionLocal', '1700')
    view.store.appProperties = { ...SETTINGS, resizeMaxDimensionCloud: '999' }
    await view.wrapper.vm.$nextTick()
    expect(field('resizeMaxDimensionLocal').element.value).toBe('1700')
    expect(field('resizeMaxDimensionCloud').element.value).toBe('999')
    vi.advanceTimersByTime(1000)
    view.store.appProperties = { ...SETTINGS, resizeMaxDimensionLocal: '1700' }
    await view.wrapper.vm.$nextTick()
    expect(field('resizeMaxDimensionLocal').element.value).toBe('1700')
  })
})

describe('settings dialog', () => {
  it('opens with the gear and closes with its button or Escape, clearing the flag', async () => {
    await open()
    const dialog = view.wrapper.find('#settingsModal').element
    expect(dialog.open).toBe(false)
    await view.wrapper.find('button[aria-label="Settings"]').trigger('click')
    expect(view.store.showSettingsPopup).toBe(true)
    expect(dialog.open).toBe(true)
    await view.wrapper.find('button[aria-label="Close"]').trigger('click')
    expect(dialog.open).toBe(false)

    await view.wrapper.find('button[aria-label="Settings"]').trigger('click')
    // Escape closes the dialog itself, which then tells its close event.
    dialog.close()
    await view.wrapper.vm.$nextTick()
    expect(view.store.showSettingsPopup).toBe(false)
    await view.wrapper.find('button[aria-label="Settings"]').trigger('click')
    expect(dialog.open).toBe(true)
  })

  it('shows its texts', async () => {
    await open()
    const text = view.wrapper.find('#settingsModal').text()
    for (const expected of [
      'Settings', 'Cloud', 'Maximum height and width', '(for offline storage in plugin instance)', 'px',
      'This only affects future downloads', 'Local', 'Resize pictures', 'Save full resolution pictures locally',
      'Local folder', 'This folder is unique for all plugin instances',
    ])
      expect(text).toContain(expected)
    expect(field('localSaveFolder').element.value).toBe('C:\\Pictures')
  })
})
