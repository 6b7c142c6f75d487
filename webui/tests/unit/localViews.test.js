import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mountView } from './mountView'

const record = (id, position, extra = {}) => ({ id, position, inserted_at: '2026-03-14T08:00:00Z', type: 'picture', ...extra })
const THREE = { b: record('b', 1, { description: 'second' }), c: record('c', 2), a: record('a', 0, { description: 'first', local_path: 'C:\\Shots\\a.jpg' }) }

let view
beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  view?.wrapper.unmount()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

async function mountPictures(localPicturesData = THREE) {
  view = await mountView('../../src/views/local/Pictures.vue', { localPicturesData, cachedPictures: { a: 'data:image/jpeg;base64,QQ==' } })
  return view
}

const find = (name) => view.wrapper.find(`[data-test="${name}"]`)
const counter = () => find('counter').text()
const description = () => find('description').element.value
const tick = () => view.wrapper.vm.$nextTick()

async function click(name) {
  await find(name).trigger('click')
}

async function setDocument(records) {
  view.store.localPicturesData = structuredClone(records)
  await tick()
}

describe('local pictures', () => {
  it.each([
    ['an object keyed by id', THREE],
    ['a list', Object.values(THREE)],
  ])('orders %s by position', async (_, records) => {
    await mountPictures(records)
    const seen = []
    for (let n = 0; n < 3; n++) {
      seen.push(description())
      await click('next')
    }
    expect(seen).toEqual(['first', 'second', ''])
    expect(counter()).toBe('1 / 3')
  })

  it.each([[null], [{}]])('shows nothing for %j', async (records) => {
    await mountPictures(records)
    expect(view.wrapper.html()).toBe('<!--v-if-->')
  })

  it('shows the picture with its data URL, contained, and its date', async () => {
    await mountPictures()
    const picture = view.wrapper.find('#zoomable')
    expect(picture.attributes('style')).toContain('background-image: url("data:image/jpeg;base64,QQ==")')
    expect(picture.classes()).toContain('zoom')
    expect(view.wrapper.find('time').attributes('datetime')).toBe('2026-03-14T08:00:00Z')
  })

  it('wraps around with the chevrons and the arrow keys, but not while typing', async () => {
    // Whether the key was left to the browser, which would also scroll or move the caret.
    const press = (element, key) => element.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }))
    await mountPictures()
    await click('previous')
    expect(counter()).toBe('3 / 3')
    await click('next')
    expect(counter()).toBe('1 / 3')
    expect(press(document.body, 'ArrowRight')).toBe(false)
    await tick()
    expect(counter()).toBe('2 / 3')
    expect(press(find('description').element, 'ArrowRight')).toBe(true)
    await tick()
    expect(counter()).toBe('2 / 3')
    expect(press(document.body, 'ArrowLeft')).toBe(false)
    await tick()
    expect(counter()).toBe('1 / 3')
    expect(press(document.body, 'ArrowDown')).toBe(true)
  })

  it('goes back to the first picture when the list shrinks under the index', async () => {
    await mountPictures()
    await click('previous')
    await setDocument({ a: THREE.a, b: THREE.b })
    expect(counter()).toBe('1 / 2')
  })
})

describe('local description', () => {
  const saves = () => view.calls('editLocalDescription')

  it('is sent once, 1000 ms after the last key, on its picture', async () => {
    await mountPictures()
    await find('description').setValue('f')
    vi.advanceTimersByTime(400)
    await find('description').setValue('fine')
    vi.advanceTimersByTime(999)
    expect(saves()).toEqual([])
    vi.advanceTimersByTime(1)
    expect(saves()).toEqual([['a', 'fine']])
  })

  it('is saved on the picture it was typed on when the user moves on, and the next one is not sent', async () => {
    await mountPictures()
    await find('description').setValue('typed on a')
    await click('next')
    expect(saves()).toEqual([['a', 'typed on a']])
    expect(description()).toBe('second')
    vi.advanceTimersByTime(5000)
    expect(saves()).toEqual([['a', 'typed on a']])
  })

  it('is not overwritten by a document that arrives while the user types', async () => {
    await mountPictures()
    await find('description').setValue('half a sen')
    await setDocument({ ...THREE, c: record('c', 2, { description: 'changed elsewhere' }) })
    expect(description()).toBe('half a sen')
    vi.advanceTimersByTime(1000)
    await setDocument({ ...THREE, a: { ...THREE.a, description: 'from the plug-in' } })
    expect(description()).toBe('from the plug-in')
  })

  it('is refilled without sending when another picture comes', async () => {
    await mountPictures()
    await click('next')
    await click('next')
    expect(description()).toBe('')
    vi.advanceTimersByTime(5000)
    expect(saves()).toEqual([])
  })

  it('is still saved when the view goes', async () => {
    await mountPictures()
    await find('description').setValue('last words')
    view.wrapper.unmount()
    expect(saves()).toEqual([['a', 'last words']])
    view = undefined
  })
})

describe('local moves and deletion', () => {
  it.each([
    // starting index (clicks on next), button, call, index afterwards
    [0, 'move-up', null, '1 / 3'],
    [2, 'move-down', null, '3 / 3'],
    [2, 'move-up', ['c', 1], '2 / 3'],
    [0, 'move-down', ['a', 1], '2 / 3'],
  ])('from index %s, %s sends %j and shows %s', async (start, button, call, shown) => {
    await mountPictures()
    for (let n = 0; n < start; n++) await click('next')
    await click(button)
    expect(view.calls('moveLocalPictureToPosition')).toEqual(call === null ? [] : [call])
    expect(counter()).toBe(shown)
  })

  // A document of the plug-in with the pictures in the given order, e.g. 'bac'; 'd' is a new one.
  const documentInOrder = (order) =>
    Object.fromEntries([...order].map((id, position) => [id, { ...(THREE[id] ?? record(id, 0)), position }]))
  const PICTURES = { a: 'data:image/jpeg;base64,QQ==', b: 'data:image/jpeg;base64,Qg==', c: 'data:image/jpeg;base64,Qw==', d: 'data:image/jpeg;base64,RA==' }
  const shownPicture = () => {
    const style = view.wrapper.find('#zoomable').attributes('style') ?? ''
    return Object.keys(PICTURES).find((id) => style.includes(PICTURES[id])) ?? null
  }
  const DESCRIPTIONS = { a: 'first', b: 'second', c: '', d: '' }

  // Completes the oldest move the page is still waiting for, as the editor does after it has sent
  // the plug-in's new document (or none, when the plug-in changed nothing).
  let answered
  function answerMove() {
    const call = view.juce.invocations().find((c) => c.name === 'moveLocalPictureToPosition' && !answered.has(c.resultId))
    answered.add(call.resultId)
    view.juce.complete(call.resultId, true)
  }

  it.each([
    // name, clicks on next first, steps: [what happens, then the counter and the picture on view]
    ['move down, a new picture before the answer', 0, [
      [['click', 'move-down'], '2 / 3', 'a'],
      [['document', 'abcd'], '2 / 4', 'a'],
      [['document', 'bacd'], '2 / 4', 'a'],
      [['answer'], '2 / 4', 'a'],
    ]],
    ['move up from the last picture', 2, [
      [['click', 'move-up'], '2 / 3', 'c'],
      [['document', 'acb'], '2 / 3', 'c'],
      [['answer'], '2 / 3', 'c'],
    ]],
    ['a move the plug-in refuses', 0, [
      [['click', 'move-down'], '2 / 3', 'a'],
      [['answer'], '1 / 3', 'a'],
    ]],
    ['two moves before any answer', 0, [
      [['click', 'move-down'], '2 / 3', 'a'],
      [['click', 'move-down'], '3 / 3', 'a'],
      [['document', 'bac'], '3 / 3', 'a'],
      [['answer'], '3 / 3', 'a'],
      [['document', 'bca'], '3 / 3', 'a'],
      [['answer'], '3 / 3', 'a'],
    ]],
    ['a neighbour deleted before the answer', 2, [
      [['click', 'move-up'], '2 / 3', 'c'],
      [['document', 'ac'], '2 / 2', 'c'],
      [['answer'], '2 / 2', 'c'],
    ]],
    ['the moved picture deleted after the answer', 0, [
      [['click', 'move-down'], '2 / 3', 'a'],
      [['document', 'bac'], '2 / 3', 'a'],
      [['answer'], '2 / 3', 'a'],
      [['document', 'bc'], '2 / 2', 'c'],
    ]],
  ])('%s: the view never shows another picture than the moved one', async (_, start, steps) => {
    view = await mountView('../../src/views/local/Pictures.vue', { localPicturesData: structuredClone(THREE), cachedPictures: PICTURES })
    answered = new Set()
    for (let n = 0; n < start; n++) await click('next')
    for (const [[action, argument], shownCounter, shownId] of steps) {
      if (action === 'click') await click(argument)
      else if (action === 'document') await setDocument(documentInOrder(argument))
      else answerMove()
      // The completion's promise settles first, then the view renders.
      await Promise.resolve()
      await tick()
      expect([counter(), shownPicture(), description()], `after ${action} ${argument ?? ''}`).toEqual([shownCounter, shownId, DESCRIPTIONS[shownId]])
    }
  })

  it('sends the position the page shows for a second move before the first is answered', async () => {
    await mountPictures()
    await click('move-down')
    await click('move-down')
    expect(view.calls('moveLocalPictureToPosition')).toEqual([['a', 1], ['a', 2]])
  })

  it('greys "Move up" on the first and "Move down" on the last picture', async () => {
    await mountPictures()
    expect(find('move-up').classes()).toContain('opacity-40')
    expect(find('move-down').classes()).toContain('cursor-pointer')
    await click('previous')
    expect(find('move-down').classes()).toContain('opacity-40')
  })

  it('deletes the picture that was shown when the bin was pressed', async () => {
    await mountPictures()
    await click('delete')
    expect(find('delete-dialog').text()).toContain('Are you sure you want to delete this picture?')
    // A picture that arrives meanwhile moves the list under the open dialog.
    await setDocument({ z: record('z', 0), ...Object.fromEntries(Object.values(THREE).map((r) => [r.id, { ...r, position: r.position + 1 }])) })
    expect(counter()).toBe('1 / 4')
    const buttons = find('delete-dialog').findAll('button')
    expect(buttons.map((b) => b.text())).toEqual(['Cancel', 'Delete'])
    await buttons[1].trigger('click')
    expect(view.calls('deleteLocalPicture')).toEqual([['a']])
    expect(find('delete-dialog').exists()).toBe(false)
  })

  it.each(['Cancel', 'backdrop'])('closes the confirmation with %s and deletes nothing', async (how) => {
    await mountPictures()
    await click('delete')
    if (how === 'backdrop') await click('delete-backdrop')
    else await find('delete-dialog').findAll('button')[0].trigger('click')
    expect(find('delete-dialog').exists()).toBe(false)
    expect(view.calls('deleteLocalPicture')).toEqual([])
  })

  it('opens the picture full screen and its file, and offers the file only when there is one', async () => {
    await mountPictures()
    await click('fullscreen')
    await view.wrapper.find('#zoomable').trigger('dblclick')
    await click('open-file')
    expect(view.calls('openInFullscreen')).toEqual([['a'], ['a']])
    expect(view.calls('openToExternal')).toEqual([['file://C:\\Shots\\a.jpg']])
    await click('next')
    expect(find('open-file').exists()).toBe(false)
  })
})

describe('local track', () => {
  // Files are read by the real reader, whose time depends on the machine's load: a wide bound
  // for a condition, never a measured time.
  const READ_WAIT = { timeout: 10000 }

  async function mountTrack(localTrackTitle) {
    view = await mountView('../../src/views/local/LocalTrack.vue', { parameters: { mode: 2, localTrackTitle } })
    return view
  }
  const titles = () => view.calls('setLocalTrackTitle')

  it('shows "Track" for an empty title and sends nothing at start', async () => {
    await mountTrack('')
    expect(find('track-title').element.value).toBe('Track')
    vi.advanceTimersByTime(5000)
    expect(titles()).toEqual([])
  })

  it('takes over a new title from the plug-in and sends it back 1000 ms later', async () => {
    await mountTrack('Drums')
    view.store.parameters = { mode: 2, localTrackTitle: '' }
    await tick()
    expect(find('track-title').element.value).toBe('Track')
    vi.advanceTimersByTime(1000)
    expect(titles()).toEqual([['Track']])
  })

  it('sends a typed title once after the last key, and drops it when the view goes', async () => {
    await mountTrack('Drums')
    await find('track-title').setValue('Bass')
    vi.advanceTimersByTime(1000)
    expect(titles()).toEqual([['Bass']])
    await find('track-title').setValue('Keys')
    const { wrapper, calls } = view
    view = undefined
    wrapper.unmount()
    vi.advanceTimersByTime(5000)
    expect(calls('setLocalTrackTitle')).toEqual([['Bass']])
  })

  it('refreshes with the plug-in title, not the field', async () => {
    await mountTrack('Drums')
    await find('track-title').setValue('Dr')
    await find('refresh-title').trigger('click')
    expect(titles()).toEqual([['Drums']])
  })

  it('adds the chosen files in order with new ids, then clears the picker', async () => {
    vi.useRealTimers()
    await mountTrack('Drums')
    const files = [new File(['one'], 'one.png', { type: 'image/png' }), new File(['two'], 'two.jpg', { type: 'image/jpeg' })]
    const picker = find('picker')
    Object.defineProperty(picker.element, 'files', { value: files, configurable: true })
    await picker.trigger('change')
    const add = view.wrapper.findAll('button').find((button) => button.text() === 'Add pictures')
    expect(add.element.disabled).toBe(false)
    await add.trigger('click')
    await vi.waitFor(() => expect(view.calls('addLocalPicture')).toHaveLength(2), READ_WAIT)
    const calls = view.calls('addLocalPicture')
    expect(calls.map(([, dataUrl]) => dataUrl)).toEqual([`data:image/png;base64,${btoa('one')}`, `data:image/jpeg;base64,${btoa('two')}`])
    expect(calls[0][0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(calls[0][0]).not.toBe(calls[1][0])
    await vi.waitFor(() => expect(add.element.disabled).toBe(true), READ_WAIT)
  })

  it('is disabled while the chosen files are read, so a second click reads nothing', async () => {
    vi.useRealTimers()
    // Reads that end only when the test lets them.
    const reads = []
    vi.stubGlobal(
      'FileReader',
      class {
        readAsDataURL(file) {
          reads.push(() => {
            this.result = `data:${file.type};base64,AA==`
            this.onload()
          })
        }
      },
    )
    await mountTrack('Drums')
    const picker = find('picker')
    Object.defineProperty(picker.element, 'files', { value: [new File(['one'], 'one.png', { type: 'image/png' })], configurable: true })
    await picker.trigger('change')
    const add = view.wrapper.findAll('button').find((button) => button.text() === 'Add pictures')
    add.element.click()
    add.element.click()
    await tick()
    expect(add.element.disabled).toBe(true)
    expect(reads).toHaveLength(1)
    reads.shift()()
    await vi.waitFor(() => expect(view.calls('addLocalPicture')).toHaveLength(1), READ_WAIT)
    expect(reads).toHaveLength(0)
    expect(add.element.disabled).toBe(true)
  })
})

it('the local view asks for its pictures 250 ms after it appears', async () => {
  view = await mountView('../../src/views/Local.vue', { parameters: { mode: 2 }, localPicturesData: null })
  vi.advanceTimersByTime(249)
  expect(view.calls('sendLocalPictures')).toEqual([])
  vi.advanceTimersByTime(1)
  expect(view.calls('sendLocalPictures')).toEqual([[]])
})
