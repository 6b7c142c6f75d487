// The description field under a picture. Each picture's typed text is saved 1000 ms after its last
// keystroke, on that picture; moving to another picture sends the pending text at once, and a
// document that arrives while the user is still typing does not overwrite the field.
import { onBeforeUnmount, ref, watch } from 'vue'
import { createDelayedCalls, FIELD_DELAY_MS } from './delayedCalls'

const descriptionOf = (item) => (typeof item?.description === 'string' ? item.description : '')

export function useDescriptionField(current, save) {
  const text = ref(descriptionOf(current.value))
  const saves = createDelayedCalls(save, FIELD_DELAY_MS)

  watch(current, (item, previous) => {
    if (previous?.id !== undefined && previous.id !== item?.id) saves.flush(previous.id)
    if (item && saves.has(item.id)) return
    text.value = descriptionOf(item)
  })

  // Only what the user typed is sent; refilling the field sends nothing.
  function typed(value) {
    text.value = value
    const item = current.value
    if (item?.id !== undefined) saves.schedule(item.id, item.id, value)
  }

  onBeforeUnmount(() => saves.flushAll())

  return { text, typed }
}
