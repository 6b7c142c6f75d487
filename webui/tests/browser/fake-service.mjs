// The maker's web service as the page sees it, on loopback: the QR-code login and the plug-in
// version check, with the CORS answers a browser needs for a page served from another origin.
import { createServer } from 'node:http'
import { generate } from 'lean-qr'
import { toPngBuffer } from 'lean-qr/extras/node_export'

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers': 'Content-Type',
}

export async function startFakeService({ code = 'KV-4821-XQ', jwt = 'jwt-for-tests', version = { version_number: 4, version_text: '0.4' } } = {}) {
  const requests = []
  const validated = new Set()
  const qrcode = Buffer.from(toPngBuffer(generate(code), { scale: 4, padX: 2, padY: 2 })).toString('base64')

  const answer = (response, status, body) => response.writeHead(status, { ...CORS, 'Content-Type': 'application/json' }).end(JSON.stringify(body))

  const server = createServer((request, response) => {
    let text = ''
    request.on('data', (chunk) => (text += chunk))
    request.on('end', () => {
      const url = new URL(request.url, 'http://127.0.0.1')
      if (request.method === 'OPTIONS') return response.writeHead(204, CORS).end()
      let body = null
      try {
        body = text === '' ? null : JSON.parse(text)
      } catch {}
      requests.push({ method: request.method, path: url.pathname, query: url.search, contentType: request.headers['content-type'], body })

      if (request.method === 'POST' && url.pathname === '/qrtoken/generate') return answer(response, 200, { qrcode, token: code })
      if (request.method === 'POST' && url.pathname === '/qrtoken/validated') {
        const confirmed = validated.has(body?.request_id) && body?.token === code
        return answer(response, 200, confirmed ? { jwt } : {})
      }
      if (request.method === 'GET' && url.pathname === '/api/plugin-version') return answer(response, 200, version)
      answer(response, 404, { error: 'unknown' })
    })
  })

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    // What the maker's app does once the user confirms the code.
    validate: (requestId) => validated.add(requestId),
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
