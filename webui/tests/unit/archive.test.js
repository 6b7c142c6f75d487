// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { checkBundle } from '../../tools/archive-contract.mjs'
import { entryNameForPath, extensionOfName, mimeTypeOf } from '../../tools/resource-rules.mjs'
import { readZip, writeZip } from '../../tools/zip.mjs'

const INDEX = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Kelvoro</title>
    <link rel="icon" type="image/svg+xml" href="/kelvoro.svg" />
    <script type="module" crossorigin src="/assets/index-Ab1_x.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-Cd2-y.css">
  </head>
  <body>
    <div id="app"></div>
  </body>
</html>`

const file = (name, text) => ({ name, data: Buffer.from(text) })

function bundle({ index = INDEX, extra = [], without = [] } = {}) {
  return [
    file('assets/index-Ab1_x.js', 'console.log(1)'),
    file('assets/index-Cd2-y.css', 'a{}'),
    file('index.html', index),
    file('kelvoro.svg', '<svg/>'),
    ...extra,
  ].filter((entry) => !without.includes(entry.name))
}

describe('the zip writer', () => {
  it('writes what the reader reads back, the same bytes every time', () => {
    const entries = [file('a.txt', 'x'.repeat(1000)), file('dir/b.bin', ''), { name: 'c', data: Buffer.from([0, 255, 7]) }]
    const archive = writeZip(entries)
    expect(writeZip(entries).equals(archive)).toBe(true)
    expect(readZip(archive)).toEqual(entries)
  })
})

describe('the archive contract', () => {
  it('holds for the page as built', () => {
    expect(checkBundle(bundle())).toEqual([])
  })

  it.each([
    ['no index.html', { without: ['index.html'] }, /index.html is missing/],
    ['no icon', { without: ['kelvoro.svg'] }, /one SVG icon at the root/],
    ['a second script bundle', { extra: [file('assets/index-Zz.js', '')] }, /one script bundle/],
    ['a second style sheet', { extra: [file('assets/index-Zz.css', '')] }, /one style sheet/],
    ['a second icon', { extra: [file('other.svg', '')] }, /one SVG icon/],
    ['a stray file', { extra: [file('assets/logo.png', '')] }, /unexpected entry assets\/logo.png/],
    ['a second script tag', { index: INDEX.replace('</head>', '<script>1</script></head>') }, /one module script/],
    ['a classic script', { index: INDEX.replace('type="module" ', '') }, /one module script/],
    ['a script from elsewhere', { index: INDEX.replace('/assets/index-Ab1_x.js', '/assets/other.js') }, /script "\/assets\/other.js"/],
    ['a relative script path', { index: INDEX.replace('/assets/index-Ab1_x.js', 'assets/index-Ab1_x.js') }, /script "assets/],
    ['a script without crossorigin', { index: INDEX.replace('module" crossorigin', 'module"') }, /script lacks crossorigin/],
    ['a second style sheet link', { index: INDEX.replace('</head>', '<link rel="stylesheet" href="/x.css"></head>') }, /one style sheet link/],
    ['a module preload link', { index: INDEX.replace('</head>', '<link rel="modulepreload" href="/x.js"></head>') }, /links other than/],
    ['an icon that is no SVG', { index: INDEX.replace('image/svg+xml', 'image/png') }, /one SVG icon link/],
    ['a missing icon file', { index: INDEX.replace('/kelvoro.svg', '/missing.svg') }, /icon "\/missing.svg"/],
    ['another language', { index: INDEX.replace('lang="en"', 'lang="de"') }, /language/],
    ['another title', { index: INDEX.replace('<title>Kelvoro', '<title>Other') }, /title/],
    ['more in the body', { index: INDEX.replace('<div id="app"></div>', '<div id="app"></div><p>x</p>') }, /body must hold only/],
  ])('fails for %s', (_, variant, problem) => {
    expect(checkBundle(bundle(variant)).join('\n')).toMatch(problem)
  })
})

describe('the resource rules', () => {
  it.each([
    ['/', 'index.html'],
    ['/index.html', 'index.html'],
    ['/assets/index-Ab.js', 'assets/index-Ab.js'],
    ['/Index.html', 'Index.html'],
    ['//x', '/x'],
    ['index.html', ''],
    ['', ''],
  ])('path %j names the entry %j', (path, name) => {
    expect(entryNameForPath(path)).toBe(name)
  })

  it.each([
    ['index.html', 'text/html'],
    ['a.HTM', 'text/html'],
    ['assets/index-Ab.js', 'text/javascript'],
    ['assets/index-Ab.css', 'text/css'],
    ['kelvoro.svg', 'image/svg+xml'],
    ['x.JPEG', 'image/jpeg'],
    ['a.b.woff2', 'font/woff2'],
    ['README', ''],
    ['json', 'application/json'],
    ['x.exe', ''],
    ['x.', ''],
  ])('entry %j is served as %j', (name, mime) => {
    expect(mimeTypeOf(extensionOfName(name))).toBe(mime)
  })
})
