// @vitest-environment node
// Text from the plug-in, the network or the service is only ever shown as text.
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { expect, it } from 'vitest'

const src = path.resolve(import.meta.dirname, '../../src')
const sources = readdirSync(src, { recursive: true }).filter((name) => /\.(vue|js)$/.test(name))

it.each(sources)('%s renders no markup from strings', (name) => {
  expect(readFileSync(path.join(src, name), 'utf8')).not.toMatch(/v-html|innerHTML|outerHTML|insertAdjacentHTML|document\.write/)
})
