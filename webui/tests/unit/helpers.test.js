import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { formatDateTime } from '../../src/lib/formatDateTime'
import { createDelayedCalls } from '../../src/lib/delayedCalls'
import { isWebAddress, localFileAddress } from '../../src/lib/externalAddress'
import { cssUrl } from '../../src/lib/pictureBackground'
import { withMove } from '../../src/lib/usePendingMoves'
import { wheelPixels, ZoomNPan } from '../../src/lib/zoomNPan'
import Nl2br from '../../src/components/Nl2br.js'

describe('formatDateTime', () => {
  // The user's own locale and zone, fixed here: British English, and a zone half an hour off
  // the hour so that a time shown in UTC or with a whole-hour shift cannot pass.
  const RealDateTimeFormat = Intl.DateTimeFormat
  const inLocaleAndZone = (locale, timeZone) =>
    vi.stubGlobal(
      'Intl',
      Object.create(Intl, {
        DateTimeFormat: {
          value: function DateTimeFormat(locales, options) {
            return new RealDateTimeFormat(locales ?? locale, { timeZone, ...options })
          },
        },
      }),
    )

  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['', ' '],
    [null, ' '],
    [undefined, ' '],
    ['not a date', 'not a date'],
    ['2026-13-45T99:00:00Z', '2026-13-45T99:00:00Z'],
  ])('of %j gives %j', (text, shown) => {
    expect(formatDateTime(text)).toBe(shown)
  })

  it.each([
    ['en-GB', 'Asia/Kolkata', '2026-03-04T05:06:07Z', '04/03/2026, 10:36:07'],
    ['en-GB', 'Asia/Kolkata', '2026-03-14T09:26:53.589+01:00', '14/03/2026, 13:56:53'],
    ['de-DE', 'Europe/Berlin', '2026-07-08T09:10:11Z', '08.07.2026, 11:10:11'],
    ['ja-JP', 'Asia/Tokyo', '2026-12-31T20:00:00Z', '2027/01/01 05:00:00'],
  ])('in %s and %s writes %s as %j', (locale, zone, text, shown) => {
    inLocaleAndZone(locale, zone)
    expect(formatDateTime(text)).toBe(shown)
  })
})

describe('Nl2br', () => {
  it('shows each line as text with a line break between two lines', () => {
    const wrapper = mount(Nl2br, { props: { text: 'one\n<b>two</b>\nthree', class: 'note' } })
    expect(wrapper.element.tagName).toBe('P')
    expect(wrapper.classes()).toContain('note')
    expect(wrapper.findAll('br')).toHaveLength(2)
    expect(wrapper.find('b').exists()).toBe(false)
    expect([...wrapper.element.childNodes].map((node) => (node.nodeType === 3 ? node.textContent : node.tagName))).toEqual([
      'one', 'BR', '<b>two</b>', 'BR', 'three',
    ])
  })

  it('takes another tag', () => {
    expect(mount(Nl2br, { props: { text: 'x', tag: 'div' } }).element.tagName).toBe('DIV')
  })
})

describe('ZoomNPan', () => {
  let element
  let zoom
  afterEach(() => {
    zoom?.destroy()
    element?.remove()
  })

  function attach() {
    element = document.createElement('div')
    element.className = 'zoom'
    document.body.append(element)
    Object.defineProperty(element, 'clientWidth', { value: 440 })
    Object.defineProperty(element, 'clientHeight', { value: 240 })
    zoom = new ZoomNPan(element)
    return element
  }

  const wheel = (deltaY, deltaMode = 0) => {
    const event = new WheelEvent('wheel', { deltaY, deltaMode, cancelable: true })
    element.dispatchEvent(event)
    return event
  }

  it.each([
    // wheel pixels, scale, shown size, class
    [[100], 40, '40%', 'zoomed-out'],
    [[-15], 109, '100%', null],
    [[-100], 160, '160%', 'zoomed-in'],
    [[-1000], 300, '300%', 'zoomed-in'],
    [[1000], 30, '30%', 'zoomed-out'],
    [[-10, -10], 112, '112%', 'zoomed-in'],
  ])('after wheel movements %j the scale is %s', (moves, scale, size, zoomClass) => {
    attach()
    for (const move of moves) expect(wheel(move).defaultPrevented).toBe(true)
    expect(zoom.scale).toBeCloseTo(scale)
    expect(element.style.backgroundSize).toBe(size)
    expect(element.classList.contains('zoomed-in')).toBe(zoomClass === 'zoomed-in')
    expect(element.classList.contains('zoomed-out')).toBe(zoomClass === 'zoomed-out')
  })

  it.each([
    [{ deltaY: 3, deltaMode: 1 }, 120],
    [{ deltaY: 1, deltaMode: 2 }, 800],
    [{ deltaY: -4, deltaMode: 0 }, -4],
    [{ wheelDelta: -120 }, 10],
    [{ detail: 3 }, 30],
    [{}, 0],
  ])('counts the wheel event %j as %s pixels', (event, pixels) => {
    expect(wheelPixels(event)).toBe(pixels)
  })

  it.each([
    [250, [20, 20], '0% 0%'],
    [250, [220, 120], '50% 50%'],
    [100, [20, 20], '50% 50%'],
  ])('at scale %s a mouse at %j pans to %s', (scale, [offsetX, offsetY], position) => {
    attach()
    zoom.scale = scale
    const event = new MouseEvent('mousemove')
    Object.defineProperties(event, { offsetX: { value: offsetX }, offsetY: { value: offsetY } })
    element.dispatchEvent(event)
    expect(element.style.backgroundPosition).toBe(position)
  })

  it('refuses an element twice and detaches cleanly', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    attach()
    const second = new ZoomNPan(element)
    expect(error).toHaveBeenCalledWith('ZoomNPan This element is already initialized')
    second.destroy()
    expect(element.hasAttribute('data-zoom-and-pan')).toBe(true)
    wheel(-100)
    zoom.destroy()
    expect(element.getAttribute('class')).toBe('zoom')
    expect(element.hasAttribute('data-zoom-and-pan')).toBe(false)
    expect(element.style.backgroundSize).toBe('')
    expect(wheel(-100).defaultPrevented).toBe(false)
    error.mockRestore()
  })
})

describe('delayed calls', () => {
  afterEach(() => vi.useRealTimers())

  it('send once per key after the last change, keys apart', () => {
    vi.useFakeTimers()
    const sent = []
    const calls = createDelayedCalls((...args) => sent.push(args), 1000)
    calls.schedule('a', 'a', 1)
    vi.advanceTimersByTime(600)
    calls.schedule('a', 'a', 2)
    calls.schedule('b', 'b', 3)
    vi.advanceTimersByTime(999)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent).toEqual([['a', 2], ['b', 3]])
    calls.schedule('c', 'c', 4)
    calls.flush('c')
    calls.flush('c')
    expect(sent.at(-1)).toEqual(['c', 4])
    expect(sent).toHaveLength(3)
  })
})

describe('outside addresses', () => {
  it.each([
    ['https://pictures.example/a.png', true],
    ['http://pictures.example/a.png', true],
    ['HTTPS://pictures.example/a.png', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['https://', false],
    [undefined, false],
    [42, false],
  ])('%j is a web address: %s', (address, expected) => {
    expect(isWebAddress(address)).toBe(expected)
  })

  it.each([
    ['C:\\Users\\me\\Pictures\\a.jpg', 'file://C:\\Users\\me\\Pictures\\a.jpg'],
    ['/home/me/a.jpg', 'file:///home/me/a.jpg'],
    ['', null],
    [undefined, null],
  ])('the file %j opens as %j', (path, address) => {
    expect(localFileAddress(path)).toBe(address)
  })
})

it('keeps a data URL inside its CSS string', () => {
  expect(cssUrl('data:image/png;base64,AAAA')).toBe('url("data:image/png;base64,AAAA")')
  expect(cssUrl('data:x"), url("http://elsewhere/')).toBe('url("data:x\\22 ), url(\\22 http://elsewhere/")')
})

describe('a move in the page order of local pictures', () => {
  const records = (order) => [...order].map((id, position) => ({ id, position }))
  const positions = (list) => Object.fromEntries(list.map((record) => [record.id, record.position]))

  // The plug-in's rule, so the page's order matches the document that confirms the move.
  it.each([
    ['ABCD', 'D', 1, { A: 0, D: 1, B: 2, C: 3 }],
    ['ABCD', 'A', 2, { B: 0, C: 1, A: 2, D: 3 }],
    ['ABC', 'A', 3, { B: 0, C: 1, A: 3 }],
    ['ABC', 'C', -1, { A: 1, B: 2, C: -1 }],
  ])('of %s moving %s to %i gives %j', (order, id, to, expected) => {
    expect(positions(withMove(records(order), id, to))).toEqual(expected)
  })

  it.each([
    ['to its own position', 'B', 1],
    ['of an unknown id', 'Z', 0],
  ])('%s changes nothing', (_, id, to) => {
    const list = records('ABC')
    expect(withMove(list, id, to)).toBe(list)
  })

  it('leaves the records it was given as they were', () => {
    const list = records('ABC')
    withMove(list, 'A', 2)
    expect(positions(list)).toEqual({ A: 0, B: 1, C: 2 })
  })
})
