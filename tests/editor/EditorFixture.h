#pragma once

#include "editor/KelvoroAudioProcessorEditor.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// "é 日本 📷": two-, three- and four-byte UTF-8.
inline juce::String nonAsciiText()
{
    return juce::String::fromUTF8 ("\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7");
}

inline juce::String pngDataUrl (int width = 8, int height = 8)
{
    const auto bytes = PictureFixtures::png (width, height);
    return "data:image/png;base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// An editor whose page events are recorded instead of sent. Without a display (as in these
// tests) the editor has no web view, so the record is the whole traffic to the page.
class RecordingEditor : public KelvoroAudioProcessorEditor
{
public:
    using KelvoroAudioProcessorEditor::KelvoroAudioProcessorEditor;

    struct Event
    {
        std::string name;
        std::string json;
    };

    std::vector<Event> events;

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& e : events)
            result.push_back (e.name);
        return result;
    }

    // Reads a script as the web view would: the event name, and the text the page's listeners
    // get (a single-quoted JavaScript string holding a JSON string literal). Empty name: not
    // such a script.
    static Event readScript (const std::string& script)
    {
        static const std::string start = "window.__JUCE__.backend.emitByBackend(\"", end = "');";
        const auto nameEnd = script.find ("\", '", start.size());

        if (script.rfind (start, 0) != 0 || nameEnd == std::string::npos || script.size() < nameEnd + 4 + end.size()
            || script.compare (script.size() - end.size(), end.size(), end) != 0)
            return {};

        std::string literal;

        for (auto i = nameEnd + 4; i < script.size() - end.size(); ++i)
        {
            if (script[i] == '\'' || (unsigned char) script[i] >= 0x80)
                return {};   // an unescaped apostrophe ends the string early; the pipe takes ASCII only

            if (script[i] == '\\')
            {
                const auto next = script[++i];

                if (next != '\\' && next != '\'')
                    return {};   // never written: any other escape would be read differently

                literal += next;
                continue;
            }

            literal += script[i];
        }

        try
        {
            return { script.substr (start.size(), nameEnd - start.size()), nlohmann::json::parse (literal).get<std::string>() };
        }
        catch (const std::exception&)
        {
            return {};
        }
    }

protected:
    bool deliverScript (const juce::String& script) override
    {
        auto event = readScript (script.toStdString());
        EXPECT_FALSE (event.name.empty()) << script.substring (0, 300);
        events.push_back (std::move (event));
        return true;
    }
};

struct DeleteEditorOnMessageThread
{
    void operator() (RecordingEditor* editor) const
    {
        TestEnvironment::runOnMessageThread ([editor] { delete editor; });
    }
};

using EditorPtr = std::unique_ptr<RecordingEditor, DeleteEditorOnMessageThread>;

// A processor with an editor open on it, both made and deleted on the message thread.
struct EditorTest : ProcessorTest
{
    void SetUp() override
    {
        ProcessorTest::SetUp();
        processor = makeProcessor();
        openEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    void openEditor()
    {
        editor.reset();
        TestEnvironment::runOnMessageThread ([this] { editor.reset (new RecordingEditor (*processor)); });
    }

    // Runs on the message thread, then lets the editor answer what it heard.
    std::vector<RecordingEditor::Event> eventsOf (std::function<void()> work)
    {
        TestEnvironment::runOnMessageThread ([&] { editor->events.clear(); work(); });
        TestEnvironment::drainMessageThread();
        std::vector<RecordingEditor::Event> result;
        TestEnvironment::runOnMessageThread ([&] { result = std::exchange (editor->events, {}); });
        return result;
    }

    void setTreeProperty (const juce::Identifier& name, const juce::var& value)
    {
        TestEnvironment::runOnMessageThread ([&] {
            const juce::ScopedLock sl (processor->stateLock);
            processor->valueTreeState.state.setProperty (name, value, nullptr);
        });
    }

    juce::var treeProperty (const juce::Identifier& name)
    {
        juce::var value;
        TestEnvironment::runOnMessageThread ([&] {
            const juce::ScopedLock sl (processor->stateLock);
            value = processor->valueTreeState.state.getProperty (name);
        });
        return value;
    }

    ProcessorPtr processor;
    EditorPtr editor;
};
