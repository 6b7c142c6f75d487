// A minimal zip writer and reader for the page archive. The writer is deterministic: entries in
// the order given, deflate at level 9, one fixed time stamp, no extra fields, so the same files
// always give the same bytes.
import { crc32, deflateRawSync, inflateRawSync } from 'node:zlib'

const LOCAL_HEADER = 0x04034b50
const CENTRAL_HEADER = 0x02014b50
const END_OF_CENTRAL_DIRECTORY = 0x06054b50
const DEFLATE = 8
const STORED = 0
const VERSION = 20
const MADE_BY_UNIX = (3 << 8) | VERSION
// 1980-01-01 00:00:00, the first time a zip can hold.
const DOS_TIME = 0
const DOS_DATE = (1 << 5) | 1
const REGULAR_FILE_MODE = 0o100644

// entries: [{ name, data }] with "/"-separated names; returns the archive as a Buffer.
export function writeZip(entries) {
  const parts = []
  const central = []
  let offset = 0

  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8')
    const compressed = deflateRawSync(data, { level: 9 })
    const crc = crc32(data)

    const local = Buffer.alloc(30)
    local.writeUInt32LE(LOCAL_HEADER, 0)
    local.writeUInt16LE(VERSION, 4)
    local.writeUInt16LE(0, 6)
    local.writeUInt16LE(DEFLATE, 8)
    local.writeUInt16LE(DOS_TIME, 10)
    local.writeUInt16LE(DOS_DATE, 12)
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(compressed.length, 18)
    local.writeUInt32LE(data.length, 22)
    local.writeUInt16LE(nameBytes.length, 26)
    local.writeUInt16LE(0, 28)

    const header = Buffer.alloc(46)
    header.writeUInt32LE(CENTRAL_HEADER, 0)
    header.writeUInt16LE(MADE_BY_UNIX, 4)
    header.writeUInt16LE(VERSION, 6)
    header.writeUInt16LE(0, 8)
    header.writeUInt16LE(DEFLATE, 10)
    header.writeUInt16LE(DOS_TIME, 12)
    header.writeUInt16LE(DOS_DATE, 14)
    header.writeUInt32LE(crc, 16)
    header.writeUInt32LE(compressed.length, 20)
    header.writeUInt32LE(data.length, 24)
    header.writeUInt16LE(nameBytes.length, 28)
    header.writeUInt32LE((REGULAR_FILE_MODE << 16) >>> 0, 38)
    header.writeUInt32LE(offset, 42)

    parts.push(local, nameBytes, compressed)
    central.push(header, nameBytes)
    offset += local.length + nameBytes.length + compressed.length
  }

  const centralSize = central.reduce((sum, part) => sum + part.length, 0)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(END_OF_CENTRAL_DIRECTORY, 0)
  end.writeUInt16LE(entries.length, 8)
  end.writeUInt16LE(entries.length, 10)
  end.writeUInt32LE(centralSize, 12)
  end.writeUInt32LE(offset, 16)

  return Buffer.concat([...parts, ...central, end])
}

// Returns the archive's entries as [{ name, data }] in archive order; throws on a broken archive.
export function readZip(archive) {
  let end = archive.length - 22
  while (end >= 0 && archive.readUInt32LE(end) !== END_OF_CENTRAL_DIRECTORY) end -= 1
  if (end < 0) throw new Error('not a zip archive')

  const count = archive.readUInt16LE(end + 10)
  let position = archive.readUInt32LE(end + 16)
  const entries = []

  for (let i = 0; i < count; i += 1) {
    if (archive.readUInt32LE(position) !== CENTRAL_HEADER) throw new Error('broken central directory')
    const method = archive.readUInt16LE(position + 10)
    const crc = archive.readUInt32LE(position + 16)
    const compressedSize = archive.readUInt32LE(position + 20)
    const nameLength = archive.readUInt16LE(position + 28)
    const extraLength = archive.readUInt16LE(position + 30)
    const commentLength = archive.readUInt16LE(position + 32)
    const localOffset = archive.readUInt32LE(position + 42)
    const name = archive.toString('utf8', position + 46, position + 46 + nameLength)

    const dataStart = localOffset + 30 + archive.readUInt16LE(localOffset + 26) + archive.readUInt16LE(localOffset + 28)
    const raw = archive.subarray(dataStart, dataStart + compressedSize)
    if (method !== DEFLATE && method !== STORED) throw new Error(`${name}: unsupported compression ${method}`)
    const data = method === DEFLATE ? inflateRawSync(raw) : Buffer.from(raw)
    if (crc32(data) !== crc) throw new Error(`${name}: checksum mismatch`)

    entries.push({ name, data })
    position += 46 + nameLength + extraLength + commentLength
  }
  return entries
}
