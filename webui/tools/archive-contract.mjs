// What the plug-in expects of the page archive: "index.html" at the root, one script bundle and
// one style sheet under "assets/", one SVG icon at the root, and nothing else; "index.html" loads
// exactly those three by absolute path. checkBundle returns the broken rules, empty when all hold.

const SCRIPT_NAME = /^assets\/index-[\w-]+\.js$/
const STYLE_NAME = /^assets\/index-[\w-]+\.css$/
const ICON_NAME = /^[^/]+\.svg$/

function tags(html, tagName) {
  const pattern = new RegExp(`<${tagName}\\b([^>]*)>`, 'gi')
  return [...html.matchAll(pattern)].map(([, attributeText]) => {
    const attributes = {}
    for (const [, name, value] of attributeText.matchAll(/([\w-]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))?/g))
      attributes[name.toLowerCase()] = value === undefined ? '' : value.replace(/^["']|["']$/g, '')
    return attributes
  })
}

function checkReference(problems, names, what, tag, attribute, namePattern) {
  const path = tag[attribute] ?? ''
  const name = path.startsWith('/') ? path.slice(1) : ''
  if (!namePattern.test(name) || !names.includes(name)) problems.push(`${what} "${path}" is not an archive entry of the expected name`)
  if (what !== 'icon' && !('crossorigin' in tag)) problems.push(`${what} lacks crossorigin`)
}

// entries: [{ name, data }] as they go into the archive.
export function checkBundle(entries) {
  const problems = []
  const names = entries.map((entry) => entry.name)
  const count = (pattern) => names.filter((name) => pattern.test(name)).length

  if (count(SCRIPT_NAME) !== 1) problems.push('expected exactly one script bundle assets/index-*.js')
  if (count(STYLE_NAME) !== 1) problems.push('expected exactly one style sheet assets/index-*.css')
  if (count(ICON_NAME) !== 1) problems.push('expected exactly one SVG icon at the root')
  for (const name of names)
    if (name !== 'index.html' && ![SCRIPT_NAME, STYLE_NAME, ICON_NAME].some((pattern) => pattern.test(name)))
      problems.push(`unexpected entry ${name}`)

  const index = entries.find((entry) => entry.name === 'index.html')
  if (!index) return [...problems, 'index.html is missing']
  const html = index.data.toString('utf8')

  if (!/<html\b[^>]*\blang="en"/i.test(html)) problems.push('index.html: language is not "en"')
  if (!/<meta\s+charset="utf-8"/i.test(html)) problems.push('index.html: character set is not UTF-8')
  if (!/<meta\s+name="viewport"\s+content="width=device-width, initial-scale=1\.0"/i.test(html))
    problems.push('index.html: viewport is not device width at scale 1.0')
  if (!/<title>Kelvoro<\/title>/.test(html)) problems.push('index.html: title is not "Kelvoro"')
  if (!/<body>\s*<div id="app"><\/div>\s*<\/body>/.test(html)) problems.push('index.html: body must hold only <div id="app"></div>')

  const scripts = tags(html, 'script')
  if (scripts.length !== 1 || scripts[0].type !== 'module') problems.push('index.html: expected exactly one module script')
  else checkReference(problems, names, 'script', scripts[0], 'src', SCRIPT_NAME)

  const links = tags(html, 'link')
  const styles = links.filter((link) => link.rel === 'stylesheet')
  const icons = links.filter((link) => link.rel === 'icon')
  if (styles.length !== 1) problems.push('index.html: expected exactly one style sheet link')
  else checkReference(problems, names, 'style sheet', styles[0], 'href', STYLE_NAME)
  if (icons.length !== 1 || icons[0].type !== 'image/svg+xml') problems.push('index.html: expected exactly one SVG icon link')
  else checkReference(problems, names, 'icon', icons[0], 'href', ICON_NAME)
  if (links.length !== styles.length + icons.length) problems.push('index.html: links other than the style sheet and the icon')

  return problems
}
