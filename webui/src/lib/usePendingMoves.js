// The local pictures in the order the user gave them, also while the plug-in has not answered a
// move yet. A move is applied to the page's own order at once and sent; the editor sends the
// document that holds the move before it completes the call, so the move is dropped from the
// page's own order once the call completes. A move the plug-in refused so falls back to the
// plug-in's order, and a document that arrives in between (a new picture, a deletion) is shown
// with the moves still under way applied to it.
import { computed, shallowRef } from 'vue'

// The plug-in's rule for moving one record to position `to`: the records between its old and its
// new place shift by one towards the place it left. Moving a record to the position it holds
// changes nothing, so applying a move to a document that already holds it changes nothing either.
export function withMove(records, id, to) {
  const moved = records.find((record) => record?.id === id)
  const from = Number(moved?.position)
  if (!moved || !Number.isFinite(from) || from === to) return records
  return records.map((record) => {
    if (record === moved) return { ...record, position: to }
    const position = Number(record?.position)
    if (from < to && position > from && position <= to) return { ...record, position: position - 1 }
    if (from > to && position >= to && position < from) return { ...record, position: position + 1 }
    return record
  })
}

// records: the plug-in's records (a computed list); send(id, to): the call, a promise that settles
// with its completion.
export function usePendingMoves(records, send) {
  const pending = shallowRef([])
  const ordered = computed(() => pending.value.reduce((list, { id, to }) => withMove(list, id, to), records.value))

  function move(id, to) {
    const entry = { id, to }
    pending.value = [...pending.value, entry]
    Promise.resolve(send(id, to)).finally(() => {
      pending.value = pending.value.filter((other) => other !== entry)
    })
  }

  return { ordered, move }
}
