// Serves a page archive on loopback the way the plug-in's resource provider does: same path rule,
// same MIME table, entries matched exactly, anything else answered 404.
import { readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { entryNameForPath, extensionOfName, mimeTypeOf } from '../../tools/resource-rules.mjs'
import { readZip } from '../../tools/zip.mjs'

export async function serveArchive(archivePath) {
  const entries = readZip(readFileSync(archivePath))
  const responses = []

  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname
    const name = entryNameForPath(path)
    const entry = name === '' ? undefined : entries.find((candidate) => candidate.name === name)
    if (!entry) {
      responses.push({ path, status: 404 })
      response.writeHead(404).end()
      return
    }
    const mimeType = mimeTypeOf(extensionOfName(entry.name))
    responses.push({ path, status: 200, mimeType })
    response.writeHead(200, { 'Content-Type': mimeType, 'Content-Length': entry.data.length }).end(entry.data)
  })

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    responses,
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
