// A <dialog> shown as a modal while a store flag is set. Escape closes the dialog by itself;
// its close event then clears the flag, so the flag and the dialog never disagree.
import { onMounted, watch } from 'vue'

export function useModalDialog(dialogRef, isOpen, clear) {
  function sync(open) {
    const dialog = dialogRef.value
    if (!dialog) return
    if (open && !dialog.open) dialog.showModal()
    else if (!open && dialog.open) dialog.close()
  }

  watch(isOpen, sync, { flush: 'post' })
  onMounted(() => {
    dialogRef.value.addEventListener('close', () => {
      if (isOpen()) clear()
    })
    sync(isOpen())
  })
}
