// The script put into the page before it loads, in the order JUCE's web view injects its own:
// the platform's postMessage, JUCE's interop script (which makes window.__JUCE__.backend), the
// initialisation data. The fake plug-in behind postMessage records each native call and answers
// like the editor: the events first, then the completion, payloads as ASCII-escaped JSON text.
import { readFileSync } from 'node:fs'
import { homedir } from 'node:os'
import path from 'node:path'
import { NATIVE_FUNCTIONS } from '../nativeFunctions.js'

const juceDir = process.env.KELVORO_JUCE_DIR || path.join(homedir(), '.cache/kelvoro/JUCE-8.0.6')
const interopScript = readFileSync(path.join(juceDir, 'modules/juce_gui_extra/native/javascript/check_native_interop.js'), 'utf8')

// The editor answers each call after this long.
export const ANSWER_DELAY_MS = 10

export const TOAST_MESSAGE = 'Picture received: Caf\u00e9 \u65e5\u672c \ud83c\udf89'

const initialisationData = {
  __juce__functions: NATIVE_FUNCTIONS,
  appProperties: ['{\r\n  "baseUrl": "https://service.invalid",\r\n  "resize": "1"\r\n}'],
  status: ['{"status":{"internet":true,"logged":false}}'],
  parameters: ['{\r\n  "mode": 2,\r\n  "localTrackTitle": "Drums"\r\n}'],
  projects: ['null'],
  cachedPictures: ['{}'],
  localPictures: ['null'],
}

// Runs inside the page.
function fakePlugin(toastPayload, answerDelayMs) {
  const answers = {
    sendAppProperties: ['appPropertiesUpdate', '{\r\n  "baseUrl": "https://service.invalid"\r\n}'],
    sendStatus: ['statusUpdate', '{"status":{"internet":true,"logged":true}}'],
    sendParameters: ['parametersUpdate', '{\r\n  "mode": 2\r\n}'],
  }
  window.__fakePlugin = {
    calls: [],
    receive(text) {
      const message = JSON.parse(text)
      if (message.eventId !== '__juce__invoke') return
      const { name, params, resultId } = message.payload
      const lists = window.__JUCE__.backend.listeners.eventListeners
      const handlers = [...lists.keys()].filter((eventName) => lists.get(eventName).listeners.size > 0)
      this.calls.push({ name, params, handlers, ascii: /^[\x00-\x7f]*$/.test(text) })

      // The editor answers on a later message-thread turn.
      setTimeout(() => {
        const backend = window.__JUCE__.backend
        if (answers[name]) backend.emitByBackend(answers[name][0], JSON.stringify(answers[name][1]))
        backend.emitByBackend('__juce__complete', JSON.stringify({ promiseId: resultId, result: true }))
        if (name === 'sendParameters') backend.emitByBackend('displayToast', JSON.stringify(toastPayload))
      }, answerDelayMs)
    },
  }
}

export function fakeNativeScript() {
  const escapedToast = JSON.stringify({ message: TOAST_MESSAGE, type: 'success' }).replace(
    /[^\x00-\x7f]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'),
  )
  const data = Object.entries(initialisationData)
    .map(([key, value]) => `window.__JUCE__.initialisationData.${key} = ${JSON.stringify(value)};`)
    .join('\n')
  return [
    'window.__JUCE__ = { postMessage: function (message) { window.__fakePlugin.receive(message); } };',
    interopScript,
    data,
    `(${fakePlugin})(${JSON.stringify(escapedToast)}, ${ANSWER_DELAY_MS});`,
  ].join('\n')
}
