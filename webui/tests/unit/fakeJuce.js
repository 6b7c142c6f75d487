// A stand-in for JUCE's web view: window.__JUCE__ as the web view sets it up before the page's
// scripts run (the platform's postMessage and the initialisation data, each entry a list holding
// one value), with JUCE's own interop script adding the backend when the page imports the bridge.
// Events and completions are delivered the way the C++ side does: the payload var as JSON text,
// handed to backend.emitByBackend.
import { vi } from 'vitest'
import { NATIVE_FUNCTIONS } from '../nativeFunctions.js'

export function installFakeJuce(entries = {}) {
  const postMessage = vi.fn()
  const initialisationData = {
    __juce__platform: ['linux'],
    __juce__functions: [...NATIVE_FUNCTIONS],
    __juce__registeredGlobalEventIds: [],
    __juce__sliders: [],
    __juce__toggles: [],
    __juce__comboBoxes: [],
  }
  for (const [name, text] of Object.entries(entries)) initialisationData[name] = [text]
  window.__JUCE__ = { postMessage, initialisationData }

  const emitByBackend = (eventId, value) => window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(value))
  const sent = () => postMessage.mock.calls.map(([text]) => JSON.parse(text))

  return {
    postMessage,
    // The raw texts the page handed to the platform.
    rawMessages: () => postMessage.mock.calls.map(([text]) => text),
    invocations: () => sent().filter((message) => message.eventId === '__juce__invoke').map((message) => message.payload),
    // An event of the plug-in: its payload is always a JSON text.
    emit: (eventName, payloadText) => emitByBackend(eventName, payloadText),
    complete: (resultId, result) => emitByBackend('__juce__complete', { promiseId: resultId, result }),
    // The handlers the page has registered, by event name.
    handlerCounts: () => {
      const counts = {}
      for (const [name, list] of window.__JUCE__.backend.listeners.eventListeners) counts[name] = list.listeners.size
      return counts
    },
  }
}
