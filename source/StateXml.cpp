/*
 * Turns a block of XML text into a juce::ValueTree by recursive descent, in one forward pass. A
 * single Reader holds a cursor and a fixed end, and each parsing step checks the cursor against
 * that end before looking at a character, then leaves it just past what it consumed. Failure
 * travels up as false or an invalid tree, so one malformed element anywhere discards the whole
 * document and the caller never gets a partial result.
 */
#include "StateXml.h"

#include <cstring>
#include <string>

namespace
{
// The state is two levels deep; a little room beyond that, and a bound on the
// recursion whatever the host hands over.
constexpr int maxDepth = 8;

// Lives for one document and borrows the text without copying it, so the buffer must outlive the
// reader. The cursor never moves back, which is why a failed step ends the parse and no
// alternative is tried.
class Reader
{
public:
    Reader (const char* text, std::size_t length) : pos (text), end (text + length) {}

    juce::ValueTree document()
    {
        skipSpace();

        if (startsWith ("<?xml"))
        {
            // The declaration says nothing this reader needs.
            const char* const close = find ("?>");

            // Without the closing mark there is no known place to resume from, so the document is
            // refused.
            if (close == nullptr)
                return {};

            pos = close + 2;
        }

        skipSpace();
        auto root = element (0);

        if (! root.isValid())
            return {};

        skipSpace();
        // Only space may follow the root: a second root element or stray text leaves the cursor
        // short of the end and voids the tree already built.
        return pos == end ? root : juce::ValueTree();
    }

private:
    const char* pos;
    const char* const end;

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        // The length test comes first, so memcmp never reads past the end when fewer characters
        // remain than the pattern has.
        return (std::size_t) (end - pos) >= n && std::memcmp (pos, s, n) == 0;
    }

    const char* find (const char* s) const noexcept
    {
        const auto n = std::strlen (s);

        for (const char* p = pos; (std::size_t) (end - p) >= n; ++p)
            if (std::memcmp (p, s, n) == 0)
                return p;

        return nullptr;
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool isNameStart (char c) noexcept
    {
        // ASCII only. Since '!' and '?' cannot start a name, element() fails on a "<!" or "<?"
        // without needing a case for either.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }

    static bool isNameChar (char c) noexcept
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    void skipSpace() noexcept
    {
        while (pos < end && isSpace (*pos))
            ++pos;
    }

    // Takes the longest run of name characters. On success the name has at least one character, so
    // the Identifiers made from it are never empty.
    bool name (std::string& out)
    {
        if (pos == end || ! isNameStart (*pos))
            return false;

        const char* const start = pos;

        while (pos < end && isNameChar (*pos))
            ++pos;

        out.assign (start, pos);
        return true;
    }

    // Encodes one code point in one to four bytes, six bits in each trailing byte. For example
    // 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9. Range and surrogates are not checked
    // here; entity() has refused bad values before calling.
    static void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // After the '&': a named entity or a character reference, up to its ';'.
    bool entity (std::string& out)
    {
        static const struct { const char* name; char c; } named[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' },
        };

        // The names include their ';', so a match consumes the whole entity and "&ampx" does not
        // pass for an ampersand.
        for (const auto& e : named)
            if (startsWith (e.name))
            {
                pos += std::strlen (e.name);
                out += e.c;
                return true;
            }

        if (pos == end || *pos != '#')
            return false;

        ++pos;
        const bool hex = pos < end && *pos == 'x';

        if (hex)
            ++pos;

        // At most 7 digits: no code point needs more, and the sum stays far
        // inside 32 bits.
        juce::uint32 code = 0;
        int digits = 0;

        // Builds the number digit by digit: "&#65;" gives 6 * 10 + 5 = 65 and "&#x41;" gives 4 *
        // 16 + 1 = 65, both 'A'.
        for (; pos < end && *pos != ';'; ++pos, ++digits)
        {
            const char c = *pos;
            int value = -1;

            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                value = c - 'A' + 10;

            if (value < 0 || digits >= 7)
                return false;

            code = code * (hex ? 16u : 10u) + (juce::uint32) value;
        }

        // Refuses a reference cut off by the end of the text, one without digits, zero, values
        // above the Unicode range and the surrogates, which have no valid UTF-8 form.
        if (pos == end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        ++pos;  // the ';'
        appendUtf8 (out, code);
        return true;
    }

    // Appends to `out`, so the caller passes an empty string. Either quote character opens the
    // value and only the same one closes it. A quote written as an entity does not end it, because
    // entity() has already moved the cursor past it.
    bool attributeValue (std::string& out)
    {
        if (pos == end || (*pos != '"' && *pos != '\''))
            return false;

        const char quote = *pos++;

        while (pos < end && *pos != quote)
        {
            const char c = *pos++;

            if (c == '<')
                return false;

            if (c == '&')
            {
                if (! entity (out))
                    return false;
            }
            else
            {
                out += c;
            }
        }

        if (pos == end)
            return false;

        ++pos;  // the closing quote
        return true;
    }

    // At a '<' that opens an element.
    juce::ValueTree element (int depth)
    {
        // The root is depth 0, so elements at depths 0 to 7 are read and one at depth 8 fails the
        // document.
        if (depth >= maxDepth || pos == end || *pos != '<')
            return {};

        ++pos;
        std::string tag;

        if (! name (tag))
            return {};

        juce::ValueTree tree { juce::Identifier (juce::String::fromUTF8 (tag.data(), (int) tag.size())) };

        for (;;)
        {
            // Remembered to tell whether any space was skipped: an attribute must be set off by
            // space, so a="1"b="2" is refused at the b.
            const char* const beforeSpace = pos;
            skipSpace();

            if (startsWith ("/>"))
            {
                pos += 2;
                return tree;
            }

            if (pos < end && *pos == '>')
            {
                ++pos;
                break;
            }

            std::string attribute, value;

            if (pos == beforeSpace || ! name (attribute))
                return {};

            skipSpace();

            if (pos == end || *pos != '=')
                return {};

            ++pos;
            skipSpace();

            if (! attributeValue (value))
                return {};

            // A repeated attribute replaces the earlier value, so the last one wins.
            tree.setProperty (juce::Identifier (juce::String::fromUTF8 (attribute.data(), (int) attribute.size())),
                              juce::String::fromUTF8 (value.data(), (int) value.size()), nullptr);
        }

        // Content: child elements, with any text between them skipped, up to
        // the closing tag.
        for (;;)
        {
            while (pos < end && *pos != '<')
                ++pos;

            if (pos == end)
                return {};

            if (startsWith ("</"))
            {
                pos += 2;
                std::string closing;

                if (! name (closing) || closing != tag)
                    return {};

                skipSpace();

                if (pos == end || *pos != '>')
                    return {};

                ++pos;
                return tree;
            }

            // Starts at the '<' just found and returns with the cursor past the child's end, so
            // the loop carries on with the next sibling or the closing tag.
            auto child = element (depth + 1);

            if (! child.isValid())
                return {};

            tree.appendChild (child, nullptr);
        }
    }
};
} // namespace

juce::ValueTree parseStateXml (const char* text, std::size_t length)
{
    if (text == nullptr)
        return {};

    // The search is limited to `length` bytes, so text without a terminating zero is fine. Empty
    // text reaches the reader and yields an invalid tree, as there is no root.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, length));
    Reader reader (text, zero != nullptr ? (std::size_t) (zero - text) : length);
    return reader.document();
}
