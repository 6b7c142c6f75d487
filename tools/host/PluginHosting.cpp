/*
 * Loads a VST3 through JUCE's hosting, checks it for pass-through and converts its state to and
 * from the form that hosting uses. LoadedPlugin carries the instance, or an error text when there
 * is none, and its plug-in is what the check and the two state calls work on. Setting state wraps
 * the processor's block in XML; getting it unwraps the XML and then cuts off the wrapper's
 * trailer. The port listing stands apart: it keeps nothing between calls, so a caller finds newly
 * opened ports by comparing two results.
 */
#include "tools/host/PluginHosting.h"

#if JUCE_LINUX
 #include <dirent.h>
 #include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace PluginHosting
{

LoadedPlugin loadVst3 (const juce::File& bundle, double sampleRate, int blockSize)
{
    LoadedPlugin loaded;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        loaded.error = "no plug-in found in " + bundle.getFullPathName();
        return loaded;
    }

    // The description is copied because `found` deletes its own when the function returns. Only
    // the first type counts when the bundle holds several.
    loaded.description = *found.getFirst();
    // On failure the instance stays null and JUCE puts the reason in `error`, so callers test the
    // instance.
    loaded.instance = format.createInstanceFromDescription (loaded.description, sampleRate, blockSize, loaded.error);
    return loaded;
}

bool passesThroughUnchanged (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& layout, int blockSize)
{
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout);
    buses.outputBuses.add (layout);

    // Hosts change the layout only while the plug-in is not prepared.
    plugin.releaseResources();

    // A refused layout counts as a failed check, and no audio is run.
    if (! plugin.setBusesLayout (buses))
        return false;

    plugin.prepareToPlay (48000.0, blockSize);

    const int channels = layout.size();
    juce::AudioBuffer<float> buffer (channels, blockSize);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    juce::Random random (42);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    // Denormals and extremes must pass untouched too.
    buffer.setSample (0, 0, 1.0e-40f);
    // These writes need at least one channel and two samples. In mono, three samples are needed
    // for all the special values to survive, since the last write would otherwise land on this
    // one.
    buffer.setSample (0, 1, -1.0f);
    buffer.setSample (channels - 1, blockSize - 1, 1.0f);

    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);

    // Comparing bytes rather than floats also catches a change from 0.0 to -0.0, or a denormal
    // flushed to zero.
    for (int c = 0; c < channels; ++c)
        if (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), sizeof (float) * (size_t) blockSize) != 0)
            return false;

    return true;
}

std::vector<int> listeningTcpPorts()
{
   #if ! JUCE_LINUX
    // Only Linux shows a process its own sockets this way.
    return {};
   #else
    std::set<std::string> inodes;

    if (auto* folder = ::opendir ("/proc/self/fd"))
    {
        while (const auto* entry = ::readdir (folder))
        {
            char target[64] = {};
            const auto path = std::string ("/proc/self/fd/") + entry->d_name;
            const auto length = ::readlink (path.c_str(), target, sizeof (target) - 1);

            if (length <= 0)
                continue;

            // readlink writes no terminating zero, so the string is built from the returned
            // length.
            const std::string link (target, (size_t) length);

            // For example "socket:[12345]" has 14 characters: 5 are taken from position 8, giving
            // "12345". Files and pipes fail the prefix test.
            if (link.size() > 9 && link.compare (0, 8, "socket:[") == 0 && link.back() == ']')
                inodes.insert (link.substr (8, link.size() - 9));
        }

        ::closedir (folder);
    }

    // The set sorts the ports and merges a port that is listed for both IPv4 and IPv6.
    std::set<int> ports;

    for (const auto* table : { "/proc/self/net/tcp", "/proc/self/net/tcp6" })
    {
        std::ifstream rows (table);
        std::string row;
        std::getline (rows, row);   // the heading

        // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        while (std::getline (rows, row))
        {
            std::istringstream columns (row);
            std::string fields[10];

            for (auto& field : fields)
                columns >> field;

            // 0A is the LISTEN state. A short row leaves its last fields empty, and an empty inode
            // matches nothing because the stored ones have at least one character.
            if (fields[3] != "0A" || inodes.count (fields[9]) == 0)
                continue;

            const auto colon = fields[1].rfind (':');

            if (colon == std::string::npos)
                continue;

            // The port is hexadecimal after the last colon: "0100007F:1F90" gives 8080.
            const auto port = (int) std::strtol (fields[1].c_str() + colon + 1, nullptr, 16);

            if (port > 0)
                ports.insert (port);
        }
    }

    return { ports.begin(), ports.end() };
   #endif
}

juce::MemoryBlock localModeStateBlock()
{
    juce::XmlElement xml ("savedParams");
    xml.setAttribute ("mode", 2);
    juce::MemoryBlock xmlBlock;
    juce::AudioProcessor::copyXmlToBinary (xml, xmlBlock);

    juce::MemoryOutputStream out;
    out.writeInt ((int) xmlBlock.getSize());   // little-endian, as the block wants
    out.write (xmlBlock.getData(), xmlBlock.getSize());
    out.writeInt (0);                          // JSON length: no JSON
    out.writeInt (0);                          // picture count
    return out.getMemoryBlock();
}

juce::MemoryBlock toVst3HostState (const juce::MemoryBlock& processorBlock)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (processorBlock.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return hostState;
}

std::optional<juce::MemoryBlock> fromVst3HostState (const juce::MemoryBlock& hostState)
{
    const auto state = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (state == nullptr || ! state->hasTagName ("VST3PluginState"))
        return std::nullopt;

    const auto* component = state->getChildByName ("IComponent");
    juce::MemoryBlock block;

    if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText()))
        return std::nullopt;

    // JUCE's plug-in wrapper appends: int64 0, the private data, int64 its size, "JUCEPrivateData".
    static constexpr char magic[] = "JUCEPrivateData";
    // 15 characters, without the terminating zero that sizeof counts.
    constexpr size_t magicSize = sizeof (magic) - 1;
    const auto size = block.getSize();
    const auto* bytes = static_cast<const char*> (block.getData());

    // The smallest trailer is 31 bytes: the two 8-byte integers and the magic, around empty
    // private data. A block without the magic is returned whole.
    if (size >= magicSize + 16 && std::memcmp (bytes + size - magicSize, magic, magicSize) == 0)
    {
        const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + size - magicSize - 8);

        // Checked before subtracting, as the unsigned result below would wrap round. The right
        // side cannot wrap, given the size test above.
        if (privateSize > size - magicSize - 16)
            return std::nullopt;

        // With 131 bytes in all and 20 private ones, 131 - 15 - 16 - 20 leaves the processor's 80.
        block.setSize (size - magicSize - 16 - privateSize);
    }

    return block;
}

void setProcessorState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& processorBlock)
{
    const auto hostState = toVst3HostState (processorBlock);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

std::optional<juce::MemoryBlock> getProcessorState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    return fromVst3HostState (hostState);
}

} // namespace PluginHosting
