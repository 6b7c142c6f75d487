import { beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeJuce } from './fakeJuce'

let juce
let bridge

beforeEach(async () => {
  vi.resetModules()
  juce = installFakeJuce()
  bridge = await import('../../src/bridge.js')
})

describe('outgoing calls', () => {
  it.each([
    ['café', 'caf\\u00e9'],
    ['日本', '\\u65e5\\u672c'],
    ['🎉', '\\ud83c\\udf89'],
    ['say "hi"', 'say \\"hi\\"'],
    ['two\nlines\r\n', 'two\\nlines\\r\\n'],
  ])('carry %j as ASCII only', (argument, escaped) => {
    bridge.callNative('setLocalTrackTitle', argument, 7)

    const [raw] = juce.rawMessages()
    expect(raw).toMatch(/^[\x00-\x7f]*$/)
    expect(raw).toContain(`"params":["${escaped}",7]`)
    expect(JSON.parse(raw).payload).toMatchObject({ name: 'setLocalTrackTitle', params: [argument, 7] })
  })

  it('resolve each promise with its own completion value', async () => {
    const first = bridge.callNative('createProject', 'A')
    const second = bridge.callNative('createTrack', 'B')
    const [a, b] = juce.invocations()

    juce.complete(b.resultId, false)
    juce.complete(a.resultId, true)

    await expect(first).resolves.toBe(true)
    await expect(second).resolves.toBe(false)
  })
})

describe('event handlers', () => {
  it('get the payload text and are removed through their handle', () => {
    const handler = vi.fn()
    const handle = bridge.addEventHandler('statusUpdate', handler)

    juce.emit('statusUpdate', '{"status":{}}')
    bridge.removeEventHandler(handle)
    juce.emit('statusUpdate', '{"status":{"logged":true}}')

    expect(handler.mock.calls).toEqual([['{"status":{}}']])
    expect(juce.handlerCounts().statusUpdate).toBe(0)
  })
})

describe('initialisation data', () => {
  it.each([
    [{ projects: 'null' }, 'projects', 'null'],
    [{}, 'projects', undefined],
  ])('of %j for %s is %j', async (entries, name, expected) => {
    vi.resetModules()
    installFakeJuce(entries)
    const fresh = await import('../../src/bridge.js')
    expect(fresh.initialisationText(name)).toBe(expected)
  })
})
