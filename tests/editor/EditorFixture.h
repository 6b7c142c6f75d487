#pragma once

#include "editor/KelvoroAudioProcessorEditor.h"
#include "tests/support/PictureFixtures.h"
#include "tests/support/ProcessorFixture.h"

#include "core/JsonText.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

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
    size_t scriptBytes = 0;   // of the scripts since the last eventsOf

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

    // A single-quoted JavaScript string at text[i] (just past the quote), read up to its end;
    // i ends past the closing quote. Only the escapes the editor writes are read.
    static std::string readJavaScriptString (const std::string& text, size_t& i)
    {
        std::u16string units;

        for (; i < text.size() && text[i] != '\''; ++i)
        {
            if (text[i] != '\\')
            {
                units += (char16_t) (unsigned char) text[i];
                continue;
            }

            const auto next = text[++i];

            if (next == 'u')
            {
                units += (char16_t) std::stoi (text.substr (i + 1, 4), nullptr, 16);
                i += 4;
            }
            else
            {
                units += (char16_t) next;
            }
        }

        ++i;
        return juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) units.c_str())).toStdString();
    }

    // A picture map's script (WebViewDataUrls), run as the page's context would: the data URLs
    // it sets and deletes, then the map's text built from the entry list.
    Event runMapScript (const std::string& script)
    {
        Event event;
        std::vector<std::pair<std::string, int>> list;
        std::istringstream lines (script);
        bool complete = true;

        for (std::string line; std::getline (lines, line);)
        {
            size_t i = 0;

            if (line.rfind ("c.set (", 0) == 0)
            {
                i = line.find (", '") + 3;
                const auto key = std::stoi (line.substr (7));
                context[key] = readJavaScriptString (line, i);
            }
            else if (line.rfind ("c.delete (", 0) == 0)
            {
                context.erase (std::stoi (line.substr (10)));
            }
            else if (line.rfind ("var e = [", 0) == 0)
            {
                for (i = line.find ("['"); i != std::string::npos; i = line.find ("['", i))
                {
                    i += 2;
                    auto id = readJavaScriptString (line, i);
                    list.emplace_back (std::move (id), std::stoi (line.substr (i + 2)));
                }
            }
            else if (const auto at = line.find ("b.listeners.emitEvent (\""); at != std::string::npos)
            {
                const auto start = at + 24;
                event.name = line.substr (start, line.find ('"', start) - start);
            }
        }

        std::string text = "{";

        for (const auto& [id, key] : list)
        {
            complete = complete && context.count (key) != 0;
            text += (text.size() > 1 ? "," : "") + id + ":" + toCompactJson (nlohmann::json (context[key]));
        }

        event.json = complete ? text + "}" : std::string();
        return event;
    }

    // What the page's script context holds: key -> data URL.
    std::map<int, std::string> context;

protected:
    bool deliverScript (const juce::String& script, std::function<void (bool)> whenRun) override
    {
        const auto text = script.toStdString();
        scriptBytes += text.size();
        auto event = text.rfind ("(function () {", 0) == 0 ? runMapScript (text) : readScript (text);
        EXPECT_FALSE (event.name.empty()) << script.substring (0, 300);
        const bool emitted = ! event.json.empty();

        // An event the context refused reaches no listener.
        if (emitted)
            events.push_back (std::move (event));

        // Answered later, as the web view does.
        if (whenRun != nullptr)
            juce::MessageManager::callAsync ([whenRun, emitted] { whenRun (! emitted); });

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
        TestEnvironment::runOnMessageThread ([&] { editor->events.clear(); editor->scriptBytes = 0; work(); });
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
