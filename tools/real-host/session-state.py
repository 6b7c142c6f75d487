#!/usr/bin/env python3
"""Reads or replaces the Kelvoro plug-in's state in an Ardour session file.

Ardour keeps a VST3's state as base64 text in <Processor name="Kelvoro"><vst3><chunk>: a VST3
preset stream ("VST3", version, class id, offset of the chunk list, the sections, then "List"
with an id, offset and size per section). The component section ("Comp") holds what the
plug-in's getStateInformation wrote, followed by JUCE's own private data (bypass), which ends in
the text "JUCEPrivateData".

  session-state.py chunk SESSION_FILE          prints the chunk's base64 text
  session-state.py state SESSION_FILE          writes the plug-in's state block to stdout
  session-state.py replace SESSION_FILE FILE   puts FILE's bytes in place of the state block
"""

import base64
import struct
import sys
import xml.etree.ElementTree as ET

HEADER_SIZE = 48  # "VST3", version (4), class id (32), list offset (8)
PRIVATE_MAGIC = b"JUCEPrivateData"


def find_chunk(tree, path):
    for processor in tree.getroot().iter("Processor"):
        if processor.get("name") == "Kelvoro":
            for chunk in processor.iter("chunk"):
                return chunk
    sys.exit(f"no Kelvoro plug-in chunk in {path}")


def read_sections(stream):
    if stream[:4] != b"VST3" or len(stream) < HEADER_SIZE:
        sys.exit("the chunk is not a VST3 preset stream")
    (list_offset,) = struct.unpack_from("<q", stream, 40)
    if stream[list_offset:list_offset + 4] != b"List":
        sys.exit("the chunk has no section list")
    (count,) = struct.unpack_from("<i", stream, list_offset + 4)
    sections = []
    for i in range(count):
        ident, offset, size = struct.unpack_from("<4sqq", stream, list_offset + 8 + i * 20)
        sections.append((ident, stream[offset:offset + size]))
    return sections


def write_sections(header, sections):
    body = b"".join(data for _, data in sections)
    out = bytearray(header[:40] + struct.pack("<q", HEADER_SIZE + len(body)) + body)
    out += b"List" + struct.pack("<i", len(sections))
    offset = HEADER_SIZE
    for ident, data in sections:
        out += struct.pack("<4sqq", ident, offset, len(data))
        offset += len(data)
    return bytes(out)


def split_component(component):
    """The plug-in's state block and JUCE's private data after it (empty if there is none)."""
    if component.endswith(PRIVATE_MAGIC):
        end = len(component) - len(PRIVATE_MAGIC) - 8
        (private_size,) = struct.unpack_from("<q", component, end)
        start = end - private_size - 8  # JUCE puts eight zero bytes before its private data
        return component[:start], component[start:]
    return component, b""


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("chunk", "state", "replace"):
        sys.exit(__doc__)
    action, path = sys.argv[1], sys.argv[2]
    tree = ET.parse(path)
    chunk = find_chunk(tree, path)
    text = "".join((chunk.text or "").split())
    if action == "chunk":
        print(text)
        return
    stream = base64.b64decode(text)
    sections = read_sections(stream)
    index = next((i for i, (ident, _) in enumerate(sections) if ident == b"Comp"), None)
    if index is None:
        sys.exit("the chunk has no component section")
    state, private = split_component(sections[index][1])
    if action == "state":
        sys.stdout.buffer.write(state)
        return
    with open(sys.argv[3], "rb") as f:
        sections[index] = (b"Comp", f.read() + private)
    chunk.text = base64.b64encode(write_sections(stream, sections)).decode("ascii")
    tree.write(path, encoding="UTF-8", xml_declaration=True)


main()
