// How the plug-in serves the archive (WebResourceProvider.cpp), for the test server: the same
// path rule and MIME table, so the page is tested as the web view will load it.
export const MIME_TYPES = Object.freeze({
  htm: 'text/html',
  html: 'text/html',
  txt: 'text/plain',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  svg: 'image/svg+xml',
  ico: 'image/vnd.microsoft.icon',
  json: 'application/json',
  png: 'image/png',
  css: 'text/css',
  map: 'application/json',
  js: 'text/javascript',
  woff2: 'font/woff2',
})

// "/" is the page itself; any other path names the entry after its first "/", matched exactly.
export function entryNameForPath(path) {
  if (path === '/') return 'index.html'
  const slash = path.indexOf('/')
  return slash < 0 ? '' : path.slice(slash + 1)
}

export function extensionOfName(name) {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? name : name.slice(dot + 1)
}

export function mimeTypeOf(extension) {
  const key = extension.toLowerCase()
  return Object.hasOwn(MIME_TYPES, key) ? MIME_TYPES[key] : ''
}
