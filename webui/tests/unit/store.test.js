import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { installFakeJuce } from './fakeJuce'

async function storeWith(entries) {
  vi.resetModules()
  installFakeJuce(entries)
  const { useGlobalStore } = await import('../../src/stores/global.js')
  setActivePinia(createPinia())
  return useGlobalStore()
}

const EDITOR_ENTRIES = {
  appProperties: '{\r\n  "baseUrl": "https://service.example",\r\n  "resize": "1"\r\n}',
  status: '{"status":{"internet":true,"lastSync":null,"logged":false}}',
  parameters: '{\r\n  "mode": 2,\r\n  "selectedProjectId": ""\r\n}',
  projects: 'null',
  cachedPictures: '{}',
  localPictures: 'null',
}

describe('initial state', () => {
  it('parses each initialisation entry the editor gives', async () => {
    const store = await storeWith(EDITOR_ENTRIES)
    expect(store.$state).toEqual({
      toasts: [],
      appProperties: { baseUrl: 'https://service.example', resize: '1' },
      status: { internet: true, lastSync: null, logged: false },
      parameters: { mode: 2, selectedProjectId: '' },
      projectsData: null,
      cachedPictures: {},
      cachedPicturesHD: {},
      localPicturesData: null,
      showLoginPopup: false,
      showSettingsPopup: false,
    })
  })

  it.each([
    ['missing entries', {}, {}],
    ['a status without "status"', { status: '{"internet":true}' }, {}],
    ['a status that is not JSON', { status: '{"status":' }, {}],
    ['"null" where the editor never sends it', { parameters: 'null', status: 'null' }, {}],
    ['a list where an object belongs', { parameters: '[2]', appProperties: '"text"' }, {}],
  ])('gives empty objects for %s', async (_, entries, empty) => {
    const store = await storeWith(entries)
    for (const field of ['appProperties', 'status', 'parameters', 'projectsData', 'cachedPictures', 'cachedPicturesHD', 'localPicturesData'])
      expect(store[field]).toEqual(empty)
  })
})

describe('update actions', () => {
  let store
  beforeEach(async () => {
    store = await storeWith(EDITOR_ENTRIES)
  })

  const DOCUMENT_ACTIONS = [
    ['updateAppPropertiesFromJuce', 'appProperties'],
    ['updateParametersFromJuce', 'parameters'],
    ['updateProjectsFromJuce', 'projectsData'],
    ['updateCachedPicturesFromJuce', 'cachedPictures'],
    ['updateCachedPicturesHDFromJuce', 'cachedPicturesHD'],
    ['updateLocalPicturesFromJuce', 'localPicturesData'],
  ]

  it.each(DOCUMENT_ACTIONS)('%s replaces %s whole', (action, field) => {
    store[action]('{"a":"1","b":{"c":2}}')
    store[action]('{"b":{"d":3}}')
    expect(store[field]).toEqual({ b: { d: 3 } })
  })

  it.each(DOCUMENT_ACTIONS)('%s turns "null" into an empty %s', (action, field) => {
    store[action]('{"a":"1"}')
    store[action]('null')
    expect(store[field]).toEqual({})
  })

  describe.each(DOCUMENT_ACTIONS)('%s keeps %s for', (action, field) => {
    it.each(['{"a":', '', 'undefined', '[1,2]', '42', '"text"', 'true', undefined])('%j', (payload) => {
      store[action]('{"kept":"yes"}')
      store[action](payload)
      expect(store[field]).toEqual({ kept: 'yes' })
    })
  })

  it('updateStatusFromJuce takes the member "status"', () => {
    store.updateStatusFromJuce('{"status":{"internet":false,"logged":true,"userEmail":"a@b.c"}}')
    expect(store.status).toEqual({ internet: false, logged: true, userEmail: 'a@b.c' })
  })

  it.each(['{"logged":true}', 'null', '{"status":null}', '{"status":[1]}', '[{"status":{}}]', '{"status":'])(
    'updateStatusFromJuce keeps the status for %j',
    (payload) => {
      store.updateStatusFromJuce(payload)
      expect(store.status).toEqual({ internet: true, lastSync: null, logged: false })
    },
  )

  it.each([
    ['toggleLoginPopup', 'showLoginPopup'],
    ['toggleSettingsPopup', 'showSettingsPopup'],
  ])('%s flips %s', (action, flag) => {
    store[action]()
    expect(store[flag]).toBe(true)
    store[action]()
    expect(store[flag]).toBe(false)
  })
})

describe('getters', () => {
  it.each([
    // mode, status, cachedPictures, canChangeMode
    [1, { logged: true }, {}, true],
    [1, { logged: false }, {}, true],
    // The plug-in refuses: cloud pictures still on view after a logout.
    [1, { logged: false }, { p: 'data:' }, false],
    [1, { logged: true, fromAnotherAccount: true }, {}, false],
    [2, { logged: true }, {}, true],
    [2, { logged: true }, { p: 'data:' }, false],
    [2, { logged: false }, {}, false],
    [2, {}, {}, false],
    [2, { logged: true, fromAnotherAccount: true }, {}, false],
    ['2', { logged: false }, {}, true],
  ])('canChangeMode in mode %j with status %j and thumbnails %j is %s', async (mode, status, cachedPictures, expected) => {
    const store = await storeWith({})
    store.$patch({ parameters: { mode }, status, cachedPictures })
    expect(store.canChangeMode).toBe(expected)
  })

  it.each([
    [{ internet: true, logged: true, fromAnotherAccount: false }, false],
    [{ internet: true, logged: true }, false],
    [{ internet: false, logged: true, fromAnotherAccount: false }, true],
    [{ internet: true, logged: false, fromAnotherAccount: false }, true],
    [{ internet: true, logged: true, fromAnotherAccount: true }, true],
    [{}, true],
  ])('isReadOnly with status %j is %s', async (status, expected) => {
    const store = await storeWith({})
    store.$patch({ status })
    expect(store.isReadOnly).toBe(expected)
  })
})

describe('toasts', () => {
  let store
  beforeEach(async () => {
    store = await storeWith({})
  })

  it.each([
    ['{"message":"Saved","type":"success"}', { message: 'Saved', type: 'success' }],
    ['{"message":"Hm","type":"info"}', { message: 'Hm', type: 'info' }],
    ['{"message":"No type"}', { message: 'No type', type: 'error' }],
    ['{"type":"success"}', { message: '', type: 'success' }],
    ['{"message":42,"type":7}', { message: '42', type: 'error' }],
    ['{"message":{"html":"<b>"},"type":"error"}', { message: '', type: 'error' }],
  ])('displayToast %s shows %j for 3500 ms', (payload, expected) => {
    store.displayToast(payload)
    expect(store.toasts).toEqual([{ ...expected, id: expect.stringMatching(/^t\d+-\d+$/), duration: 3500 }])
  })

  it.each(['{"message":', 'null', '"text"', '[{"message":"x"}]'])('displayToast %j shows nothing', (payload) => {
    store.displayToast(payload)
    expect(store.toasts).toEqual([])
  })

  it('gives toasts of one millisecond distinct ids and removes only the consumed one', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    store.displayToast('{"message":"one"}')
    store.displayToast('{"message":"two"}')
    vi.restoreAllMocks()

    const [one, two] = store.toasts
    expect(one.id).not.toBe(two.id)
    store.toastConsumed(one.id)
    expect(store.toasts.map((toast) => toast.message)).toEqual(['two'])
  })
})
