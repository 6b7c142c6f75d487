// Wheel zoom and mouse-follow panning of an element's background picture.
const ATTRIBUTE = 'data-zoom-and-pan'

export const ZOOM_SETTINGS = Object.freeze({ minScale: 30, maxScale: 300, snap: 9, invertOnMac: false })

// Percent of scale per pixel of wheel movement.
const SCALE_PER_PIXEL = 300 / 500
const LINE_PIXELS = 40
const PAGE_PIXELS = 800
const PIXELS_PER_STEP = 10
// Keeps the edges of the picture reachable without pushing the pointer into the corners.
const PAN_MARGIN = 20

// The wheel's movement in pixels, from whichever members this browser's event has.
export function wheelPixels(event) {
  let steps = 0
  if (event.detail) steps = event.detail
  if (event.wheelDelta !== undefined) steps = -event.wheelDelta / 120
  if (event.wheelDeltaY !== undefined) steps = -event.wheelDeltaY / 120
  let pixels = steps * PIXELS_PER_STEP
  if (event.deltaY !== undefined) pixels = event.deltaY
  if (pixels && event.deltaMode === 1) pixels *= LINE_PIXELS
  else if (pixels && event.deltaMode === 2) pixels *= PAGE_PIXELS
  return pixels
}

export class ZoomNPan {
  constructor(element, settings = ZOOM_SETTINGS) {
    this.element = element
    this.settings = settings
    this.scale = 100
    this.attached = false
    if (element.hasAttribute(ATTRIBUTE)) {
      console.error('ZoomNPan This element is already initialized')
      return
    }
    element.setAttribute(ATTRIBUTE, '')
    this.onWheel = (event) => this.wheel(event)
    this.onMouseMove = (event) => this.move(event)
    // Not passive: the wheel zooms the picture instead of scrolling the page.
    element.addEventListener('wheel', this.onWheel, { passive: false })
    element.addEventListener('mousemove', this.onMouseMove)
    this.attached = true
  }

  // The scale as shown: close to 100 % snaps to exactly 100 %.
  get shownScale() {
    return Math.abs(this.scale - 100) > this.settings.snap ? this.scale : 100
  }

  wheel(event) {
    event.preventDefault()
    const { minScale, maxScale } = this.settings
    this.scale = Math.min(maxScale, Math.max(minScale, this.scale - wheelPixels(event) * SCALE_PER_PIXEL))
    const shown = this.shownScale
    this.element.classList.toggle('zoomed-in', shown > 100)
    this.element.classList.toggle('zoomed-out', shown < 100)
    this.element.style.backgroundSize = `${shown}%`
  }

  move(event) {
    const style = this.element.style
    if (this.scale > 100) {
      const x = ((event.offsetX - PAN_MARGIN) / (this.element.clientWidth - 2 * PAN_MARGIN)) * 100
      const y = ((event.offsetY - PAN_MARGIN) / (this.element.clientHeight - 2 * PAN_MARGIN)) * 100
      style.backgroundPosition = `${x}% ${y}%`
    } else {
      style.backgroundPosition = '50% 50%'
    }
  }

  destroy() {
    if (!this.attached) return
    this.attached = false
    this.element.removeEventListener('wheel', this.onWheel)
    this.element.removeEventListener('mousemove', this.onMouseMove)
    this.element.removeAttribute(ATTRIBUTE)
    this.element.setAttribute('class', 'zoom')
    this.element.style.backgroundSize = ''
    this.element.style.backgroundPosition = ''
  }
}
