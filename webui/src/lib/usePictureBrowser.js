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
  // The id of a picture the view stays on wherever the list puts it (set by `follow`), until the
  // user browses on or the picture is gone.
  let followed = null

  // Runs before the view renders the new list, so no other picture is ever shown in between.
  watch(list, (records, before) => {
    if (followed !== null) {
      const at = records.findIndex((record) => record.id === followed)
      if (at >= 0) {
        index.value = at
        return
      }
      followed = null
    }
    if (records.length !== before.length && (records.length === 0 || index.value >= records.length)) index.value = 0
  })

  return {
    index,
    current,
    last,
    previous() {
      followed = null
      index.value = index.value <= 0 ? Math.max(last.value, 0) : index.value - 1
    },
    next() {
      followed = null
      index.value = index.value >= last.value ? 0 : index.value + 1
    },
    // Shows the picture with this id and keeps it on view while the list changes under it.
    follow(id) {
      if (id === undefined || id === null) return
      followed = id
      const at = list.value.findIndex((record) => record.id === id)
      if (at >= 0) index.value = at
    },
  }
}
