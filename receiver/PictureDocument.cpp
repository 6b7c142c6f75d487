/*
 * Parses the body as a stream of events and keeps a small JSON value instead of a full tree. The
 * library's parser drives a KeptParts, whose place() stores or drops each value by its depth and
 * the last keys seen. A callback that returns false ends the parse and leaves its exception in
 * error, rethrown once the parser has returned.
 */
#include "receiver/PictureDocument.h"

#include <exception>
#include <utility>

namespace
{
using json = nlohmann::json;

// SAX events to the kept parts of the document. Depth is the number of open objects and
// arrays; a value arrives at the depth of its container (0 for the document itself). Like the
// library's own tree builder, a key given twice keeps its last value.
class KeptParts
{
public:
    json document;
    std::exception_ptr error;

    bool null() { return place (nullptr); }
    bool boolean (bool value) { return place (value); }
    bool number_integer (json::number_integer_t value) { return place (value); }
    bool number_unsigned (json::number_unsigned_t value) { return place (value); }
    bool number_float (json::number_float_t value, const json::string_t&) { return place (value); }
    bool string (json::string_t& value) { return place (std::move (value)); }
    bool binary (json::binary_t& value) { return place (std::move (value)); }

    bool start_object (std::size_t)
    {
        if (depth == 0)
            rootIsObject = true;

        // Placed before open() raises the depth, so the empty container lands in its parent and
        // its own members find it there.
        place (json::object());

        if (depth == 1)
            inPicture = rootIsObject && rootKey == "picture";

        return open();
    }

    bool start_array (std::size_t)
    {
        place (json::array());
        return open();
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key (json::string_t& name)
    {
        if (depth == 1)
            rootKey = std::move (name);
        else if (depth == 2 && inPicture)
            pictureKey = std::move (name);

        return true;
    }

    // A template, so that the exception is stored as its own type and not sliced to a base.
    template <typename Exception>
    bool parse_error (std::size_t, const std::string&, const Exception& e)
    {
        error = std::make_exception_ptr (e);
        return false;
    }

private:
    static bool isKeptKey (const std::string& name)
    {
        return name == "id" || name == "picture" || name == "description";
    }

    // In {"id":"a","x":{"id":"b"}}, "a" arrives at depth 1 under a kept key and is stored; "b"
    // arrives at depth 2 outside picture and is dropped.
    bool place (json value)
    {
        if (depth == 0)
            document = std::move (value);
        else if (depth == 1 && rootIsObject && isKeptKey (rootKey))
            document[rootKey] = std::move (value);
        else if (depth == 2 && inPicture && pictureKey == "dataUrl")
            document["picture"]["dataUrl"] = std::move (value);

        return true;
    }

    bool open()
    {
        // The 64th level still opens; the 65th ends the parse.
        if (++depth <= maxPictureDocumentDepth)
            return true;

        error = std::make_exception_ptr (PictureDocumentTooDeep());
        return false;
    }

    bool close()
    {
        // Were the flag left set after picture closes, the "b" in
        // {"picture":{"dataUrl":"a"},"description":["b"]} would arrive at depth 2 with pictureKey
        // still "dataUrl" and replace "a".
        if (--depth <= 1)
            inPicture = false;

        return true;
    }

    std::size_t depth = 0;
    bool rootIsObject = false;
    bool inPicture = false;   // directly inside the top-level "picture" object
    std::string rootKey, pictureKey;
};
} // namespace

PictureDocumentTooDeep::PictureDocumentTooDeep()
    : std::runtime_error ("picture document nested deeper than " + std::to_string (maxPictureDocumentDepth) + " levels")
{
}

PictureDocumentHasNul::PictureDocumentHasNul()
    : std::runtime_error ("picture document holds a NUL byte")
{
}

json readPictureDocument (const std::string& body)
{
    if (body.find ('\0') != std::string::npos)
        throw PictureDocumentHasNul();

    KeptParts parts;
    // Strict, so text after the value is an error, and so are comments.
    json::sax_parse (body, &parts, json::input_format_t::json, true, false);

    if (parts.error)
        std::rethrow_exception (parts.error);

    return std::move (parts.document);
}
