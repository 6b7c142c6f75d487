// The element that shows a picture: zoom and pan attached while it is mounted.
import { onBeforeUnmount, onMounted } from 'vue'
import { ZoomNPan } from './zoomNPan'

export function useZoomablePicture(elementRef) {
  let zoom = null
  onMounted(() => {
    zoom = new ZoomNPan(elementRef.value)
  })
  onBeforeUnmount(() => zoom?.destroy())
}
