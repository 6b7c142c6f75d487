// The page's one store: everything it shows of the plug-in. Each document is the last one the
// plug-in sent, replaced whole; a payload that is not JSON, or not of the document's shape, leaves
// the store as it was.
import { defineStore } from 'pinia'
import isPlainObject from 'lodash/isPlainObject.js'
import size from 'lodash/size.js'
import { initialisationText } from '../bridge'
import { Mode, TOAST_DURATION_MS, ToastType } from '../constants'

const INVALID = Symbol('invalid')

function parseJson(text) {
  try {
    return JSON.parse(text)
  } catch {
    return INVALID
  }
}

// An update's document: the parsed object, {} for "null", INVALID for anything else.
function parseDocument(text) {
  const value = parseJson(text)
  if (value === null) return {}
  return isPlainObject(value) ? value : INVALID
}

// A document from the initialisation data: missing or unreadable gives {}; "null" stays null
// only where the plug-in sends it on purpose (no projects yet, no local pictures).
function initialDocument(name, { nullable = false } = {}) {
  const text = initialisationText(name)
  const value = text === undefined ? INVALID : parseJson(text)
  if (value === null && nullable) return null
  return isPlainObject(value) ? value : {}
}

// An update replaces its document whole: nothing is merged.
function replaceDocument(store, field, payload) {
  const document = parseDocument(payload)
  if (document !== INVALID) store[field] = document
}

function initialStatus() {
  const document = initialDocument('status')
  return isPlainObject(document.status) ? document.status : {}
}

function toastMessage(message) {
  if (typeof message === 'string') return message
  return typeof message === 'number' || typeof message === 'boolean' ? String(message) : ''
}

// A counter keeps ids unique however many toasts arrive within one millisecond.
let toastCounter = 0

function nextToastId() {
  toastCounter += 1
  return `t${Date.now()}-${toastCounter}`
}

export const useGlobalStore = defineStore('global', {
  state: () => ({
    toasts: [],
    appProperties: initialDocument('appProperties'),
    status: initialStatus(),
    parameters: initialDocument('parameters'),
    projectsData: initialDocument('projects', { nullable: true }),
    cachedPictures: initialDocument('cachedPictures'),
    cachedPicturesHD: initialDocument('cachedPicturesHD'),
    localPicturesData: initialDocument('localPictures', { nullable: true }),
    showLoginPopup: false,
    showSettingsPopup: false,
  }),

  getters: {
    // Off whenever the plug-in would refuse the switch (pictures on view while logged out keep an
    // instance in its mode), and also for a local instance that is not logged in.
    canChangeMode(state) {
      const local = state.parameters.mode === Mode.Local
      const pictures = size(state.cachedPictures) > 0
      const logged = state.status.logged === true
      if (state.status.fromAnotherAccount === true) return false
      if (local && pictures) return false
      if (local && !logged) return false
      if (!logged && pictures) return false
      return true
    },

    isReadOnly(state) {
      return !(state.status.internet === true && state.status.logged === true && state.status.fromAnotherAccount !== true)
    },
  },

  actions: {
    updateAppPropertiesFromJuce(payload) {
      replaceDocument(this, 'appProperties', payload)
    },

    updateStatusFromJuce(payload) {
      const document = parseJson(payload)
      if (isPlainObject(document) && isPlainObject(document.status)) this.status = document.status
    },

    updateParametersFromJuce(payload) {
      replaceDocument(this, 'parameters', payload)
    },

    updateProjectsFromJuce(payload) {
      replaceDocument(this, 'projectsData', payload)
    },

    updateCachedPicturesFromJuce(payload) {
      replaceDocument(this, 'cachedPictures', payload)
    },

    updateCachedPicturesHDFromJuce(payload) {
      replaceDocument(this, 'cachedPicturesHD', payload)
    },

    updateLocalPicturesFromJuce(payload) {
      replaceDocument(this, 'localPicturesData', payload)
    },

    toggleLoginPopup() {
      this.showLoginPopup = !this.showLoginPopup
    },

    toggleSettingsPopup() {
      this.showSettingsPopup = !this.showSettingsPopup
    },

    displayToast(payload) {
      const toast = parseJson(payload)
      if (!isPlainObject(toast)) return
      this.toasts.push({
        message: toastMessage(toast.message),
        id: nextToastId(),
        type: typeof toast.type === 'string' ? toast.type : ToastType.Error,
        duration: TOAST_DURATION_MS,
      })
    },

    toastConsumed(id) {
      this.toasts = this.toasts.filter((toast) => toast.id !== id)
    },
  },
})
