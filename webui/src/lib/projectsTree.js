// Lookups in the cloud projects document: projects, versions, tracks and items are objects keyed
// by id. Missing levels give null or empty lists, never an error.
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value)

export function childOf(container, id) {
  if (!isObject(container) || typeof id !== 'string' || id === '' || !Object.hasOwn(container, id)) return null
  return isObject(container[id]) ? container[id] : null
}

// The choices of a select, in the order the document lists them.
export function optionsOf(container) {
  if (!isObject(container)) return []
  return Object.values(container)
    .filter(isObject)
    .map((entry) => ({ id: String(entry.id ?? ''), title: entry.title === undefined || entry.title === null ? '' : String(entry.title) }))
}

export function selectedProject(store) {
  return childOf(store.projectsData?.projects, store.parameters.selectedProjectId)
}

export function selectedVersion(store) {
  return childOf(selectedProject(store)?.versions, store.parameters.selectedVersionId)
}

export function selectedTrack(store) {
  return childOf(selectedVersion(store)?.tracks, store.parameters.selectedTrackId)
}
