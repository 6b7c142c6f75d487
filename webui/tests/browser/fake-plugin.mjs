// A stateful stand-in for the plug-in behind window.__JUCE__, for the views' end-to-end tests.
// It keeps the documents the editor would send, answers each native function the way the plug-in
// does (events first, then the completion) and records every call in window.__fakePlugin.calls.
import { readFileSync } from 'node:fs'
import { homedir } from 'node:os'
import path from 'node:path'
import { NATIVE_FUNCTIONS } from '../nativeFunctions.js'

const juceDir = process.env.KELVORO_JUCE_DIR || path.join(homedir(), '.cache/kelvoro/JUCE-8.0.6')
const interopScript = readFileSync(path.join(juceDir, 'modules/juce_gui_extra/native/javascript/check_native_interop.js'), 'utf8')

export const DEFAULT_SETTINGS = {
  platform: 'windows',
  versionNumber: '3',
  versionText: 'v0.3',
  resize: '1',
  resizeMaxDimensionLocal: '2268',
  resizeMaxDimensionCloud: '1134',
  localSave: '0',
  localSaveFolder: '',
}

// Runs inside the page, before the page's own scripts.
function fakePlugin(initial) {
  const state = structuredClone(initial)
  state.pictures ??= {}
  state.picturesHD ??= {}
  state.localRecords ??= {}
  const backend = () => window.__JUCE__.backend
  const emit = (name, text) => backend().emitByBackend(name, JSON.stringify(text))
  const json = (value) => JSON.stringify(value)
  const asText = (value) => (value === true ? '1' : value === false ? '0' : value === null || value === undefined ? '' : String(value))
  const isLocal = () => state.parameters.mode === 2

  const send = {
    appProperties: () => emit('appPropertiesUpdate', json(state.appProperties)),
    status: () => emit('statusUpdate', json({ status: state.status })),
    parameters: () => emit('parametersUpdate', json(state.parameters)),
    projects: () => emit('projectsUpdate', json(state.projects ?? null)),
    cached: () => emit('cachedPicturesUpdate', json(state.pictures)),
    cachedHD: () => Object.keys(state.picturesHD).length > 0 && emit('cachedPicturesHDUpdate', json(state.picturesHD)),
    local: () => {
      const records = Object.keys(state.pictures).length === 0 || !isLocal() ? null : state.localRecords
      emit('localPicturesUpdate', json(records))
      send.cached()
      send.cachedHD()
    },
    pictures: () => (isLocal() ? send.local() : send.cached()),
    everything: () => {
      send.appProperties()
      send.parameters()
      send.status()
      if (isLocal()) send.local()
      else send.projects()
    },
    selection: () => {
      send.status()
      send.parameters()
      send.projects()
    },
    toast: (type, message) => emit('displayToast', json({ message, type })),
  }

  const project = () => state.projects?.projects?.[state.parameters.selectedProjectId]
  const version = () => project()?.versions?.[state.parameters.selectedVersionId]
  const track = () => version()?.tracks?.[state.parameters.selectedTrackId]
  let nextId = 100

  function selectTrack(id) {
    state.parameters.selectedTrackId = id
    state.pictures = {}
    state.picturesHD = {}
    for (const item of Object.values(track()?.items ?? {})) if (state.cloudPictures?.[item.id]) state.pictures[item.id] = state.cloudPictures[item.id]
  }

  function move(id, to) {
    const moved = state.localRecords[id]
    if (!moved || moved.position === to) return
    const from = moved.position
    for (const record of Object.values(state.localRecords)) {
      if (record === moved) continue
      if (from < to && record.position > from && record.position <= to) record.position -= 1
      if (from > to && record.position >= to && record.position < from) record.position += 1
    }
    moved.position = to
  }

  const functions = {
    sendAppProperties: () => send.appProperties(),
    sendStatus: () => send.status(),
    sendParameters: () => send.parameters(),
    sendProjects: () => send.projects(),
    sendLocalPictures: () => send.local(),
    syncProjects: () => {
      state.status.lastSync = '2026-03-14T09:26:53.589+01:00'
      send.status()
    },
    loginWithToken: () => {
      Object.assign(state.status, { logged: true, userEmail: state.loginEmail ?? 'someone@example.com' })
      send.everything()
    },
    logout: () => {
      Object.assign(state.status, { logged: false, userEmail: null })
      send.everything()
    },
    toggleMode: ([mode]) => {
      state.parameters.mode = Number(mode)
      state.pictures = {}
      state.picturesHD = {}
      state.localRecords = {}
      send.everything()
    },
    editAppProperty: ([key, value]) => {
      state.appProperties[asText(key)] = asText(value)
      send.everything()
    },
    setSelectedProjectId: ([id]) => {
      state.parameters.selectedProjectId = asText(id)
      const versions = Object.values(project()?.versions ?? {})
      versions.sort((a, b) => (a.inserted_at < b.inserted_at ? 1 : -1))
      state.parameters.selectedVersionId = versions[0]?.id ?? ''
      selectTrack('')
      send.selection()
    },
    setSelectedVersionId: ([id]) => {
      state.parameters.selectedVersionId = asText(id)
      selectTrack('')
      send.selection()
    },
    setSelectedTrackId: ([id]) => {
      selectTrack(asText(id))
      send.selection()
      send.cached()
    },
    createProject: ([title]) => {
      if (asText(title) === '') return false
      const id = `p${nextId++}`
      state.projects.projects[id] = { id, title: asText(title), versions: {} }
      send.projects()
      return true
    },
    createTrack: ([title]) => {
      if (!version() || asText(title) === '') return false
      const id = `t${nextId++}`
      version().tracks[id] = { id, title: asText(title), items: {} }
      send.projects()
      return true
    },
    editPictureDescription: ([id, text]) => {
      const item = track()?.items?.[asText(id)]
      if (item) item.description = asText(text)
      send.projects()
    },
    setLocalTrackTitle: ([title]) => {
      state.parameters.localTrackTitle = asText(title)
      send.parameters()
    },
    editLocalDescription: ([id, text]) => {
      const record = state.localRecords[asText(id)]
      if (!record) return
      if (asText(text) === '') delete record.description
      else record.description = asText(text)
      send.pictures()
    },
    deleteLocalPicture: ([id]) => {
      const record = state.localRecords[asText(id)]
      if (!record) return
      delete state.localRecords[record.id]
      delete state.pictures[record.id]
      delete state.picturesHD[record.id]
      for (const other of Object.values(state.localRecords)) if (other.position > record.position) other.position -= 1
      send.pictures()
    },
    moveLocalPictureToPosition: ([id, position]) => {
      move(asText(id), Math.trunc(Number(position)))
      send.pictures()
    },
    addLocalPicture: ([id, dataUrl]) => {
      if (!/^data:image\/(png|jpeg);base64,/.test(asText(dataUrl))) {
        send.toast('error', 'An error occured')
        return false
      }
      const position = Object.keys(state.localRecords).length
      state.localRecords[id] = { id, inserted_at: '2026-03-14T08:00:00Z', type: 'picture', position }
      state.pictures[id] = dataUrl
      send.toast('success', 'A new picture has been added')
      send.everything()
      return true
    },
    downloadPicture: ([id]) => {
      const picture = state.cloudPictures?.[asText(id)]
      if (!picture || state.picturesHD[id]) return
      state.picturesHD[id] = picture
      send.cachedHD()
    },
    openInFullscreen: () => {},
    closeFullscreen: () => {},
    openToExternal: () => {},
  }

  // Calls of held functions wait until the test releases them, so a test sees the page while the
  // plug-in has not answered yet, however fast the answer would otherwise come.
  const held = new Map()
  const answer = ({ name, params, resultId }) => {
    const result = functions[name](params)
    backend().emitByBackend('__juce__complete', json({ promiseId: resultId, result: result !== false }))
    window.__fakePlugin.answered += 1
  }

  window.__fakePlugin = {
    calls: [],
    // How many calls have been answered, events and completion both sent.
    answered: 0,
    state,
    send,
    hold(name) {
      if (!held.has(name)) held.set(name, [])
    },
    // Answers the held calls of that name, in order, and stops holding it.
    release(name) {
      const calls = held.get(name) ?? []
      held.delete(name)
      for (const call of calls) answer(call)
    },
    receive(text) {
      const message = JSON.parse(text)
      if (message.eventId !== '__juce__invoke') return
      const call = message.payload
      this.calls.push({ name: call.name, params: call.params })
      if (held.has(call.name)) held.get(call.name).push(call)
      // The editor answers on a later message-thread turn.
      else setTimeout(() => answer(call), 5)
    },
  }
}

// The init script for a page whose plug-in starts with the given documents.
export function fakePluginScript(initial) {
  const data = {
    __juce__functions: NATIVE_FUNCTIONS,
    appProperties: [JSON.stringify(initial.appProperties)],
    status: [JSON.stringify({ status: initial.status })],
    parameters: [JSON.stringify(initial.parameters)],
    projects: [JSON.stringify(initial.projects ?? null)],
    cachedPictures: [JSON.stringify(initial.pictures ?? {})],
    localPictures: [JSON.stringify(initial.parameters.mode === 2 && Object.keys(initial.pictures ?? {}).length > 0 ? initial.localRecords : null)],
  }
  const entries = Object.entries(data).map(([key, value]) => `window.__JUCE__.initialisationData.${key} = ${JSON.stringify(value)};`)
  return [
    'window.__JUCE__ = { postMessage: function (message) { window.__fakePlugin.receive(message); } };',
    interopScript,
    ...entries,
    `(${fakePlugin})(${JSON.stringify(initial)});`,
  ].join('\n')
}
