// The page's own requests to the web service: the QR-code login and the plug-in version check.
// The base URL is the plug-in's setting at the moment of the call. Every operation resolves with
// the answer body parsed as JSON, whatever its status code, or null when there is none.
import { useGlobalStore } from './stores/global'

async function request(method, path, body) {
  try {
    const baseUrl = useGlobalStore().appProperties.baseUrl
    if (typeof baseUrl !== 'string' || baseUrl === '') return null
    const response = await fetch(baseUrl + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    return await response.json()
  } catch {
    return null
  }
}

export const authenticationApi = {
  generate: (requestId) => request('POST', '/qrtoken/generate', { request_id: requestId }),
  validated: (requestId, code) => request('POST', '/qrtoken/validated', { request_id: requestId, token: code }),
}

export const pluginVersionApi = {
  getLastVersion: (platform) => request('GET', `/api/plugin-version?os=${platform}`),
}

// The maker's download page lives on the web site behind the service's address.
export function pluginDownloadAddress(baseUrl) {
  try {
    const url = new URL(baseUrl)
    return url.protocol === 'https:' || url.protocol === 'http:' ? `${url.origin}/plugin-download` : null
  } catch {
    return null
  }
}
