// Tooltips are daisyUI's, shown by CSS alone while their element is hovered or holds the keyboard
// focus. The full-screen viewer is a window of its own over the editor: while it is open the page
// sees no pointer movement, so a tooltip shown when it opened would stay on screen, under the
// viewer and after it has closed.
const HIDDEN = 'tooltip-hidden'

// Called as the viewer opens. Every tooltip on screen is hidden until the pointer has left it or
// the focus has moved out of it; a focus that a click put on its button is taken away, since a
// window that becomes active again may show that focus, and with it the tooltip.
export function hideShownTooltips() {
  const focused = document.activeElement
  for (const tooltip of document.querySelectorAll('.tooltip')) {
    const holdsFocus = focused instanceof HTMLElement && tooltip.contains(focused)
    if (!holdsFocus && !tooltip.matches(':hover')) continue
    if (holdsFocus && !focused.matches(':focus-visible')) focused.blur()
    tooltip.classList.add(HIDDEN)
    const show = () => {
      tooltip.classList.remove(HIDDEN)
      tooltip.removeEventListener('pointerleave', show)
      tooltip.removeEventListener('focusout', show)
    }
    tooltip.addEventListener('pointerleave', show)
    tooltip.addEventListener('focusout', show)
  }
}
