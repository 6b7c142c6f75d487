// A picture is shown as the CSS background of its element, from a data URL the store holds.

// The data URL goes into a quoted CSS string: quotes, backslashes and line breaks are escaped, so
// the text can never end the url() early and add further backgrounds or properties.
export function cssUrl(dataUrl) {
  const escaped = String(dataUrl).replace(/["\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)
  return `url("${escaped}")`
}

function pictureOf(map, id) {
  return map && Object.hasOwn(map, id) && typeof map[id] === 'string' && map[id] !== '' ? map[id] : null
}

// The full-size picture when there is one, else the thumbnail, else none.
export function pictureSources(store, id) {
  return { hd: pictureOf(store.cachedPicturesHD, id), thumbnail: pictureOf(store.cachedPictures, id) }
}

export function backgroundStyle({ hd, thumbnail }) {
  const source = hd ?? thumbnail
  return { backgroundImage: source === null ? '' : cssUrl(source) }
}
