// Builds the page and packs it into the archive that the plug-in embeds:
//   node build-archive.mjs <output.zip>
// Entries are sorted and written with fixed times, so the same sources give the same bytes; the
// build fails when the output breaks what the plug-in's resource provider expects.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { build } from 'vite'
import { checkBundle } from './tools/archive-contract.mjs'
import { writeZip } from './tools/zip.mjs'

const root = path.dirname(fileURLToPath(import.meta.url))

function filesBelow(folder, prefix = '') {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const name = prefix + entry.name
    const full = path.join(folder, entry.name)
    return entry.isDirectory() ? filesBelow(full, `${name}/`) : [{ name, data: readFileSync(full) }]
  })
}

// Byte order of the names, independent of the locale.
const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0)

async function main() {
  const output = process.argv[2]
  if (!output) throw new Error('usage: node build-archive.mjs <output.zip>')
  const archivePath = path.resolve(output)
  mkdirSync(path.dirname(archivePath), { recursive: true })

  const outDir = mkdtempSync(path.join(path.dirname(archivePath), '.webui-dist-'))
  try {
    await build({ root, logLevel: 'warn', build: { outDir } })
    const entries = filesBelow(outDir).sort(byName)

    const problems = checkBundle(entries)
    if (problems.length > 0) throw new Error(`the built page breaks the archive contract:\n  ${problems.join('\n  ')}`)

    // An unchanged archive keeps its file, so the build does not recompile the embedded data;
    // a new one is written beside and renamed, so a failed run never leaves half an archive.
    const archive = writeZip(entries)
    const unchanged = existsSync(archivePath) && readFileSync(archivePath).equals(archive)
    if (!unchanged) {
      const partial = `${archivePath}.partial`
      writeFileSync(partial, archive)
      renameSync(partial, archivePath)
    }
    for (const { name, data } of entries) console.log(`  ${name} ${data.length} bytes`)
    console.log(`${unchanged ? 'unchanged' : 'wrote'} ${archivePath} (${archive.length} bytes)`)
  } finally {
    rmSync(outDir, { recursive: true, force: true })
  }
}

main().catch((error) => {
  console.error(error.message)
  process.exit(1)
})
