// The page's only door to the plug-in: JUCE's front-end module, plus the fixes this JUCE version
// needs. Views and the store go through these functions, never through window.__JUCE__ directly.
import { getNativeFunction } from 'juce-framework-frontend'

// JUCE 8.0.6's Linux web view counts characters instead of bytes on its pipe, so any non-ASCII
// character in a message corrupts it. Outgoing messages are JSON text, in which non-ASCII can only
// stand inside strings, where \uXXXX means the same character (emoji become surrogate pairs).
export function escapeNonAscii(text) {
  return text.replace(/[^\x00-\x7f]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'))
}

function installAsciiPostMessage(juce) {
  const post = juce.postMessage
  if (typeof post !== 'function' || post.asciiOnly) return
  const asciiPost = (message) => post.call(juce, typeof message === 'string' ? escapeNonAscii(message) : message)
  asciiPost.asciiOnly = true
  juce.postMessage = asciiPost
}

installAsciiPostMessage(window.__JUCE__)

const nativeFunctions = new Map()

// Calls a native function of the plug-in; the promise resolves with its completion value.
export function callNative(name, ...args) {
  if (!nativeFunctions.has(name)) nativeFunctions.set(name, getNativeFunction(name))
  return nativeFunctions.get(name)(...args)
}

// Registers a handler for an event of the plug-in; the handler gets the payload text.
export function addEventHandler(eventName, handler) {
  return window.__JUCE__.backend.addEventListener(eventName, handler)
}

// JUCE 8.0.6's backend.removeEventListener hands the event name where the handle belongs and so
// removes nothing; its listener list takes the handle as it should.
export function removeEventHandler(handle) {
  const backend = window.__JUCE__.backend
  if (typeof backend.listeners?.removeEventListener === 'function') backend.listeners.removeEventListener(handle)
  else backend.removeEventListener(handle)
}

// The JSON text the editor gave for an initialisation entry, or undefined when there is none.
export function initialisationText(name) {
  const entry = window.__JUCE__.initialisationData?.[name]
  return Array.isArray(entry) && typeof entry[0] === 'string' ? entry[0] : undefined
}
