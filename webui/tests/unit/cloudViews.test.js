import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountView } from './mountView'

const item = (id, position, extra = {}) => ({ id, position, type: 'picture', inserted_at: '2026-03-10T10:00:00Z', url: { full: `https://pictures.test/${id}.png` }, ...extra })

function projectsWith(items) {
  return {
    projects: {
      p1: {
        id: 'p1',
        title: 'Album',
        versions: {
          v1: { id: 'v1', title: 'Mix 1', tracks: { t1: { id: 't1', title: 'Drums', items }, t2: { id: 't2', title: 'Bass', items: {} } } },
          v2: { id: 'v2', title: 'Mix 2', tracks: {} },
        },
      },
      p2: { id: 'p2', title: 'Single', versions: {} },
    },
  }
}

const ITEMS = { 10: item('10', 2, { description: 'two' }), 2: item('2', 0, { description: 'zero\nline' }), 33: item('33', 1) }
const SELECTED = { mode: 1, selectedProjectId: 'p1', selectedVersionId: 'v1', selectedTrackId: 't1' }
const ONLINE = { internet: true, logged: true, fromAnotherAccount: false }

let view
beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  view?.wrapper.unmount()
  vi.useRealTimers()
})

async function mountCloud(path, { status = ONLINE, parameters = SELECTED, items = ITEMS, ...rest } = {}) {
  view = await mountView(path, { status, parameters, projectsData: projectsWith(items), cachedPictures: {}, cachedPicturesHD: {}, ...rest })
  return view
}

const find = (name) => view.wrapper.find(`[data-test="${name}"]`)
const tick = () => view.wrapper.vm.$nextTick()
const options = (name) => find(name).findAll('option').map((option) => [option.element.value, option.text()])

describe('cloud view banners', () => {
  it.each([
    [{ internet: false, logged: true, fromAnotherAccount: false }, ['error']],
    [{ internet: false, logged: true, fromAnotherAccount: true }, ['error', 'info']],
    [{ internet: true, logged: false, fromAnotherAccount: false }, ['warning']],
    [{ internet: false, logged: false, fromAnotherAccount: false }, ['error']],
    [{ internet: true, logged: true, fromAnotherAccount: true }, ['info']],
    [ONLINE, []],
  ])('with %j shows %j', async (status, alerts) => {
    await mountCloud('../../src/views/Cloud.vue', { status })
    expect(view.wrapper.findAll('[data-alert]').map((alert) => alert.attributes('data-alert'))).toEqual(alerts)
  })

  it.each([
    ['error', "Can't connect to Kelvoro. Please check your Internet connection.", { internet: false }],
    ['warning', 'You are not logged in. This instance is in read-only mode.', { internet: true, logged: false }],
    ['info', 'This track was created by another user. This instance is in read-only mode.', { internet: true, logged: true, fromAnotherAccount: true }],
  ])('the %s banner reads %j', async (type, text, status) => {
    await mountCloud('../../src/views/Cloud.vue', { status })
    expect(view.wrapper.find(`[data-alert="${type}"]`).text()).toBe(text)
    expect(view.wrapper.find(`[data-alert="${type}"]`).classes()).toContain(`alert-${type}`)
  })

  it('asks for the projects 250 ms after it appears', async () => {
    await mountCloud('../../src/views/Cloud.vue')
    vi.advanceTimersByTime(250)
    expect(view.calls('sendProjects')).toEqual([[]])
  })
})

describe('cloud selects', () => {
  it('list the document in its order and show the selection', async () => {
    await mountCloud('../../src/views/Cloud.vue')
    expect(options('project')).toEqual([['p1', 'Album'], ['p2', 'Single']])
    expect(options('version')).toEqual([['v1', 'Mix 1'], ['v2', 'Mix 2']])
    expect(options('track')).toEqual([['t1', 'Drums'], ['t2', 'Bass']])
    expect(find('project').element.value).toBe('p1')
    expect(find('track').element.value).toBe('t1')
  })

  it.each([
    ['no project selected', { mode: 1, selectedProjectId: '', selectedVersionId: 'v1', selectedTrackId: 't1' }, 0, 0],
    ['an unknown version', { ...SELECTED, selectedVersionId: 'v9' }, 2, 0],
    ['no projects document', null, 0, 0],
  ])('give empty lists for %s', async (_, parameters, versions, tracks) => {
    await mountCloud('../../src/views/Cloud.vue', parameters === null ? { projectsData: null } : { parameters })
    expect(options('version')).toHaveLength(versions)
    expect(options('track')).toHaveLength(tracks)
    expect(find('project').element.selectedIndex).toBe(parameters?.selectedProjectId ? 0 : -1)
  })

  it.each([
    ['project', 'p2', 'setSelectedProjectId'],
    ['version', 'v2', 'setSelectedVersionId'],
    ['track', 't2', 'setSelectedTrackId'],
  ])('choosing a %s sends %s', async (name, id, call) => {
    await mountCloud('../../src/views/Cloud.vue')
    await find(name).setValue(id)
    expect(view.calls(call)).toEqual([[id]])
  })

  it.each([
    [ONLINE, false, 2],
    [{ internet: false, logged: true }, true, 1],
    [{ internet: true, logged: false }, true, 1],
    [{ internet: true, logged: true, fromAnotherAccount: true }, true, 1],
  ])('with %j are disabled: %s, with %s plus icons', async (status, disabled, plusIcons) => {
    await mountCloud('../../src/views/Cloud.vue', { status })
    for (const name of ['project', 'version', 'track']) expect(find(name).element.disabled).toBe(disabled)
    expect(view.wrapper.findAll('[data-test="create"]')).toHaveLength(plusIcons)
  })

  it('creates a project with the trimmed title and clears it only on success', async () => {
    await mountCloud('../../src/views/cloud/SelectProject.vue')
    const button = find('create-button')
    expect(button.element.disabled).toBe(true)
    await find('create-title').setValue('   ')
    expect(button.element.disabled).toBe(true)
    await find('create-title').setValue('  New album ')
    expect(view.wrapper.text()).toContain('Create a new project')
    expect(button.text()).toBe('Create project')

    for (const [result, left] of [[false, '  New album '], [true, '']]) {
      await button.trigger('click')
      const [call] = view.juce.invocations().filter((c) => c.name === 'createProject').slice(-1)
      expect(call.params).toEqual(['New album'])
      view.juce.complete(call.resultId, result)
      await vi.advanceTimersByTimeAsync(0)
      expect(find('create-title').element.value).toBe(left)
    }
  })
})

describe('cloud pictures', () => {
  const mountPictures = (options) => mountCloud('../../src/views/cloud/Pictures.vue', options)
  const counter = () => find('counter').text()
  const shownId = () => view.calls('openInFullscreen').at(-1)?.[0]

  async function current() {
    await find('fullscreen').trigger('click')
    return shownId()
  }

  it('orders the items by position, whatever their ids', async () => {
    await mountPictures()
    const seen = []
    for (let n = 0; n < 3; n++) {
      seen.push(await current())
      await find('next').trigger('click')
    }
    expect(seen).toEqual(['2', '33', '10'])
  })

  it('greys both chevrons with a single item, which stays on view', async () => {
    await mountPictures({ items: { a: item('a', 0) } })
    expect(find('previous').classes()).toContain('opacity-40')
    await find('next').trigger('click')
    await find('previous').trigger('click')
    expect(counter()).toBe('1 / 1')
  })

  it('goes back to the first item when the track shrinks under the index, and keeps it otherwise', async () => {
    await mountPictures()
    await find('previous').trigger('click')
    expect(counter()).toBe('3 / 3')
    view.store.projectsData = projectsWith({ x: item('x', 0), y: item('y', 1), z: item('z', 2) })
    await tick()
    expect(counter()).toBe('3 / 3')
    view.store.projectsData = projectsWith({ x: item('x', 0), y: item('y', 1) })
    await tick()
    expect(counter()).toBe('1 / 2')
  })

  it.each([
    [ONLINE, 'textarea'],
    [{ internet: true, logged: false }, 'read-only'],
    [{ internet: true, logged: true, fromAnotherAccount: true }, null],
  ])('with %j shows the description as %s', async (status, form) => {
    await mountPictures({ status })
    expect(find('description').exists()).toBe(form === 'textarea')
    expect(find('description-read-only').exists()).toBe(form === 'read-only')
    if (form === 'read-only') expect(find('description-read-only').findAll('br')).toHaveLength(1)
  })

  it('saves a typed description on its own item, and does not send the next one', async () => {
    await mountPictures()
    await find('description').setValue('kick')
    vi.advanceTimersByTime(500)
    await find('description').setValue('kick drum')
    await find('next').trigger('click')
    expect(find('description').element.value).toBe('')
    vi.advanceTimersByTime(3000)
    expect(view.calls('editPictureDescription')).toEqual([['2', 'kick drum']])
  })

  it('asks for the full-size picture until it is there, and shows the best picture it has', async () => {
    await mountPictures()
    const picture = () => view.wrapper.find('#zoomable').attributes('style') ?? ''
    expect(view.calls('downloadPicture')).toEqual([['2']])
    expect(picture()).not.toContain('url(')
    view.store.cachedPictures = { 2: 'data:image/jpeg;base64,VEhVTUI=' }
    await tick()
    expect(picture()).toContain('url("data:image/jpeg;base64,VEhVTUI=")')
    expect(view.calls('downloadPicture')).toEqual([['2'], ['2']])
    view.store.cachedPicturesHD = { 2: 'data:image/png;base64,SEQ=' }
    await tick()
    expect(picture()).toContain('url("data:image/png;base64,SEQ=")')
    view.store.cachedPictures = {}
    await tick()
    expect(view.calls('downloadPicture')).toHaveLength(2)
  })

  it.each([
    ['https://pictures.test/2.png', [['https://pictures.test/2.png']]],
    ['file:///C:/Windows/notepad.exe', []],
    ['javascript:alert(1)', []],
    [undefined, []],
  ])('opens %j outside only when it is a web address', async (full, calls) => {
    await mountPictures({ items: { 2: item('2', 0, { url: full === undefined ? {} : { full } }) } })
    await find('open-external').trigger('click')
    expect(view.calls('openToExternal')).toEqual(calls)
  })

  it('opens the picture full screen on a double-click', async () => {
    await mountPictures()
    await view.wrapper.find('#zoomable').trigger('dblclick')
    expect(view.calls('openInFullscreen')).toEqual([['2']])
  })
})
