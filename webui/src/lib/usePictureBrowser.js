// One picture at a time out of an ordered list, as both picture views browse them.
import { computed, ref, watch } from 'vue'

// Ascending "position"; equal positions keep their order in the document (the sort is stable).
export function byPosition(records) {
  const position = (record) => (Number.isFinite(Number(record.position)) ? Number(record.position) : 0)
  return records.filter((record) => record !== null && typeof record === 'object').sort((a, b) => position(a) - position(b))
}

// A container of the plug-in's documents: an object keyed by id, or a list.
export function recordsOf(container) {
  return container !== null && typeof container === 'object' ? Object.values(container) : []
}

export function usePictureBrowser(list) {
  const index = ref(0)
  const current = computed(() => list.value[index.value] ?? null)
  const last = computed(() => list.value.length - 1)

  watch(
    () => list.value.length,
    (length) => {
      if (length === 0 || index.value >= length) index.value = 0
    },
  )

  return {
    index,
    current,
    last,
    previous() {
      index.value = index.value <= 0 ? Math.max(last.value, 0) : index.value - 1
    },
    next() {
      index.value = index.value >= last.value ? 0 : index.value + 1
    },
  }
}
