// The plug-in opens what it is given with the system's default handler, so the page hands it
// only web addresses and the file address of a local picture, never text of another kind.
export function isWebAddress(address) {
  return typeof address === 'string' && /^https?:\/\/[^\s/]/.test(address)
}

export function localFileAddress(path) {
  return typeof path === 'string' && path !== '' ? `file://${path}` : null
}
