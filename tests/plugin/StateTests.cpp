/*
 * Saves and restores the processor's state and checks the exact byte layout, what a restore
 * changes, and that damaged data leaves the current state alone. A state is a four-byte magic, a
 * little-endian 32-bit text length, the XML text and a closing zero byte. The helpers go both
 * ways: saved, lengthField and xmlText take apart what the processor writes, while block builds
 * input by hand for setStateInformation. The last test calls parseStateXml directly, without the
 * binary header, to pin down which XML is accepted.
 */
#include "ProcessorTestUtils.h"
#include "StateXml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testutil;

namespace
{
// Starts from a block that already holds data, so a getStateInformation that appended would leave
// "junk" where the magic belongs and fail the layout checks.
juce::MemoryBlock saved (VelorinProcessor& p)
{
    juce::MemoryBlock m;
    m.append ("junk", 4);  // replaced, not appended to
    p.getStateInformation (m);
    return m;
}

// The length is stored at offset 4, right after the magic, and is little-endian whatever the
// machine.
juce::uint32 lengthField (const juce::MemoryBlock& m)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (m.getData()) + 4);
}

juce::String xmlText (const juce::MemoryBlock& m)
{
    return juce::String::fromUTF8 (static_cast<const char*> (m.getData()) + 8, (int) lengthField (m));
}

// Wraps the text as a saved state. The length is written as 0 first and patched at offset 4 once
// the size is known. It leaves out 9 bytes: magic, length field and closing zero. For
// "<Parameters/>" the block has 22 bytes and the length is 13. Passing another magic gives a block
// that must be refused.
juce::MemoryBlock block (const juce::String& xml, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt (0);
    out << xml;
    out.writeByte (0);
    auto m = out.getMemoryBlock();
    const auto len = (juce::uint32) (m.getSize() - 9);
    m.copyFrom (&len, 4, 4);
    return m;
}

float raw (VelorinProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
} // namespace

TEST (State, FreshBlockLayout)
{
    VelorinProcessor p;
    const auto m = saved (p);
    const auto* bytes = static_cast<const char*> (m.getData());

    ASSERT_GT (m.getSize(), 9u);
    // The magic 0x21324356 written in little-endian order gives the bytes 56 43 32 21, which read
    // as "VC2!".
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ (lengthField (m), m.getSize() - 9);
    EXPECT_EQ (bytes[m.getSize() - 1], 0);

    const auto text = xmlText (m);
    // The text is a single line: a space, not a line break, follows the XML declaration.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters")) << text.substring (0, 80);
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // The attack character is written only once it has been set; until then the getter supplies
    // its default of 1.
    EXPECT_FALSE (text.contains ("quackLevel"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 82);
    auto* freq = xml->getChildByAttribute ("id", "band3_freq");
    ASSERT_NE (freq, nullptr);
    EXPECT_EQ (freq->getTagName(), "PARAM");
    // The value has passed through the skewed 0 to 1 range, so it is compared with a tolerance.
    EXPECT_NEAR (freq->getDoubleAttribute ("value"), 1000.0, 1e-3);
}

TEST (State, RoundTripCarriesParametersAndAttackCharacterOnly)
{
    VelorinProcessor a;
    setBand (a, 5, 250.0f, -7.5f, 3.0f);
    setParam (a, "bypass", 1.0f);
    a.parameters.state.setProperty ("quackLevel", 2, nullptr);
    // Set in the source only to show that it is not carried over: the restored processor must
    // still have it off.
    a.toneMatchActive = true;
    const auto m = saved (a);
    EXPECT_TRUE (xmlText (m).contains ("quackLevel=\"2\""));

    VelorinProcessor b;
    b.setStateInformation (m.getData(), (int) m.getSize());
    EXPECT_EQ (b.getQuackLevel(), 2);
    EXPECT_FALSE (b.toneMatchActive.load());
    EXPECT_EQ (raw (b, "bypass"), 1.0f);
    EXPECT_EQ (raw (b, "band5_active"), 1.0f);
    EXPECT_NEAR (raw (b, "band5_freq"), 250.0f, 0.01f);
    EXPECT_FLOAT_EQ (raw (b, "band5_gain"), -7.5f);
    EXPECT_FLOAT_EQ (raw (b, "band5_q"), 3.0f);
}

TEST (State, ForeignRootNameIsAcceptedAndMissingChildrenTakeDefaults)
{
    VelorinProcessor p;
    setBand (p, 0, 500.0f, 3.0f, 1.0f);
    setParam (p, "band1_gain", 9.0f);

    // Only band0_gain is named here. Band 1's gain of 9 and band 0's active flag must fall back to
    // their defaults, so a restore replaces the whole parameter set and does not merge into it.
    const auto m = block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Other><PARAM id=\"band0_gain\" value=\"-12.5\"/></Other>");
    p.setStateInformation (m.getData(), (int) m.getSize());
    EXPECT_FLOAT_EQ (raw (p, "band0_gain"), -12.5f);
    EXPECT_FLOAT_EQ (raw (p, "band1_gain"), 0.0f);
    EXPECT_EQ (raw (p, "band0_active"), 0.0f);

    // The first restore has already put this gain back to 0, so it is moved away again. Band 0
    // still holds -12.5, which gives the second restore two values to reset.
    setParam (p, "band1_gain", 9.0f);
    const auto rootOnly = block ("<Parameters/>");
    p.setStateInformation (rootOnly.getData(), (int) rootOnly.getSize());
    EXPECT_FLOAT_EQ (raw (p, "band0_gain"), 0.0f);
    EXPECT_FLOAT_EQ (raw (p, "band1_gain"), 0.0f);
    EXPECT_NEAR (raw (p, "band0_freq"), 1000.0f, 0.01f);
}

TEST (State, InvalidBlocksChangeNothing)
{
    VelorinProcessor p;
    // These two values differ from their defaults of 0 and 1. A block that was wrongly accepted,
    // even an empty one, would reset them and be noticed.
    setParam (p, "band2_gain", 4.0f);
    p.parameters.state.setProperty ("quackLevel", 0, nullptr);

    const auto good = block ("<Parameters/>");
    auto zeroLength = good;
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto negativeLength = good;
    // All bits set reads as -1 in a signed 32-bit number, which must be refused and not taken as a
    // very large length.
    std::memset (static_cast<char*> (negativeLength.getData()) + 4, 0xff, 4);
    const auto wrongMagic = block ("<Parameters/>", 0x21324357);
    const auto notXml = block ("this is not xml <<<");
    auto truncated = block ("<Parameters><PARAM id=\"band2_gain\" value=\"1\"/></Parameters>");
    // Removes the closing zero and the last 19 characters, so the text stops right after the
    // attribute name "value" while the length field still gives the full size.
    truncated.setSize (truncated.getSize() - 20);
    auto emptyText = good;
    static_cast<char*> (emptyText.getData())[8] = 0;

    // Damaged values and text, as a damaged project file or a hostile host could
    // hand them over: a value that is not a finite number would reach the audio
    // thread as it is, and text that ends inside a UTF-8 sequence would be
    // decoded past the end of the data.
    const auto notANumber = block ("<Parameters><PARAM id=\"band2_gain\" value=\"nan\"/></Parameters>");
    // 1e999 is larger than a double can hold, so a plain conversion would turn it into infinity.
    const auto infinite = block ("<Parameters><PARAM id=\"band0_freq\" value=\"1e999\"/></Parameters>");
    const auto minusInfinite = block ("<Parameters><PARAM id=\"band5_q\" value=\"-inf\"/></Parameters>");
    // The framework's own number reader overflows a signed integer on this exponent.
    const auto longExponent = block ("<Parameters><PARAM id=\"band2_gain\" value=\"1e9940395350\"/></Parameters>");
    // The whole attribute has to be a number; reading just the leading 1.5 would hide the damage.
    const auto trailingText = block ("<Parameters><PARAM id=\"band2_gain\" value=\"1.5dB\"/></Parameters>");
    const auto text = block ("<Parameters><PARAM id=\"band0_freq\" value=\"loud\"/></Parameters>");
    // Markup the program does not write; the framework's XML reader never
    // returns on the first (an instruction inside an element, text after it).
    const auto instructionInside = block ("<?xml version=\"1.0\"?> <Parameters><?pi x?>text<PARAM id=\"band2_gain\" value=\"1\"/></Parameters>");
    const auto commentInside = block ("<Parameters><!-- c -->text<PARAM id=\"band2_gain\" value=\"1\"/></Parameters>");
    const auto unclosedDeclaration = block ("<?xml version=\"1.0\" <Parameters/>");
    // The block is put together by hand because it must end without a closing zero. The four zero
    // bytes hold the place of the length, filled in below.
    std::vector<char> cutSequence { 'V', 'C', '2', '!', 0, 0, 0, 0 };
    for (char c : juce::String ("<Parameters/>"))
        cutSequence.push_back (c);
    // 0xf0 opens a UTF-8 sequence of four bytes, but the data ends here. The length is set to 22
    // although only 14 text bytes follow the header, so the cut sequence stays the last thing
    // read.
    cutSequence.push_back ((char) 0xf0);
    const juce::uint32 cutLength = (juce::uint32) cutSequence.size();  // beyond the data: cut to it
    std::memcpy (cutSequence.data() + 4, &cutLength, 4);
    auto badSequence = block ("<Parameters/>");
    // Offset 12 is the fifth text byte, the second "a" of Parameters. 0xc0 cannot occur anywhere
    // in valid UTF-8.
    static_cast<char*> (badSequence.getData())[12] = (char) 0xc0;  // inside the root element's name

    // Pointer and size are kept apart so that a null pointer can come with a positive size, and
    // good data with a size that is too small, zero or negative. The rows only point into the
    // blocks above, which must stay alive and unchanged until the loop ends.
    struct { const char* name; const void* data; int size; } cases[] = {
        { "null", nullptr, 100 },
        { "eight bytes", good.getData(), 8 },
        { "zero bytes", good.getData(), 0 },
        { "negative size", good.getData(), -5 },
        { "zero length field", zeroLength.getData(), (int) zeroLength.getSize() },
        { "negative length field", negativeLength.getData(), (int) negativeLength.getSize() },
        { "wrong magic", wrongMagic.getData(), (int) wrongMagic.getSize() },
        { "not xml", notXml.getData(), (int) notXml.getSize() },
        { "cut inside the xml", truncated.getData(), (int) truncated.getSize() },
        { "zero first text byte", emptyText.getData(), (int) emptyText.getSize() },
        { "value not a number", notANumber.getData(), (int) notANumber.getSize() },
        { "infinite value", infinite.getData(), (int) infinite.getSize() },
        { "minus infinite value", minusInfinite.getData(), (int) minusInfinite.getSize() },
        { "exponent of many digits", longExponent.getData(), (int) longExponent.getSize() },
        { "number followed by text", trailingText.getData(), (int) trailingText.getSize() },
        { "text for a number", text.getData(), (int) text.getSize() },
        { "processing instruction inside", instructionInside.getData(), (int) instructionInside.getSize() },
        { "comment inside", commentInside.getData(), (int) commentInside.getSize() },
        { "unclosed XML declaration", unclosedDeclaration.getData(), (int) unclosedDeclaration.getSize() },
        { "text ends inside a UTF-8 sequence", cutSequence.data(), (int) cutSequence.size() },
        { "invalid UTF-8", badSequence.getData(), (int) badSequence.getSize() },
    };

    for (const auto& c : cases)
    {
        // All rows go to the same processor, so a change let through by one row can also show up
        // as a failure in the rows after it.
        p.setStateInformation (c.data, c.size);
        EXPECT_FLOAT_EQ (raw (p, "band2_gain"), 4.0f) << c.name;
        EXPECT_FLOAT_EQ (raw (p, "band0_freq"), 1000.0f) << c.name;
        EXPECT_FLOAT_EQ (raw (p, "band5_q"), 1.0f) << c.name;
        EXPECT_EQ (p.getQuackLevel(), 0) << c.name;
    }
}

TEST (State, LengthFieldBeyondTheDataIsCutToTheData)
{
    VelorinProcessor p;
    auto m = block ("<Parameters quackLevel=\"2\"><PARAM id=\"band2_gain\" value=\"6\"/></Parameters>");
    // 2^30 is still positive as a signed 32-bit number, so unlike a negative length it is cut to
    // the size and not refused.
    const juce::uint32 huge = 1u << 30;
    m.copyFrom (&huge, 4, 4);
    // Without the closing zero, the size passed in is the only thing that marks the end of the
    // text.
    p.setStateInformation (m.getData(), (int) m.getSize() - 1);  // without the terminating zero
    EXPECT_FLOAT_EQ (raw (p, "band2_gain"), 6.0f);
    EXPECT_EQ (p.getQuackLevel(), 2);
}

// The attack character comes back as text; whatever the text, it reads as 0..2
// (and the reading itself must be free of integer overflow).
TEST (State, RestoredAttackCharacterTextIsClamped)
{
    // Fractions are cut off, so "1.9" reads as 1. Numbers just outside the int range go to the
    // nearer limit, so "2147483648" gives 2. Text that is not a usable number gives 0, not the 1
    // used for a missing property.
    struct { const char* text; int read; } cases[] = {
        { "2", 2 }, { "0", 0 }, { "1.9", 1 }, { "7", 2 }, { "-1", 0 },
        { "-2147483648", 0 }, { "2147483648", 2 }, { "99999999999999999999", 2 }, { "abc", 0 }, { "nan", 0 },
        { " 1 ", 1 }, { "1e9940395350", 0 },
    };

    for (const auto& c : cases)
    {
        // A new processor for each row keeps a level restored earlier from hiding a failed
        // restore.
        VelorinProcessor p;
        const auto m = block ("<Parameters quackLevel=\"" + juce::String (c.text) + "\"/>");
        p.setStateInformation (m.getData(), (int) m.getSize());
        EXPECT_EQ (p.getQuackLevel(), c.read) << c.text;

        // Saved again, it is the level it reads as.
        EXPECT_TRUE (xmlText (saved (p)).contains ("quackLevel=\"" + juce::String (c.read) + "\"")) << c.text;
    }
}

// An attribute the framework's reader would decode as "base64:" (with a length
// taken from the text, negative here: an allocation of nearly 2^64 bytes) stays
// text, and the rest of the state is restored.
TEST (State, Base64NamedAttributeStaysText)
{
    VelorinProcessor p;
    const auto m = block ("<Parameters base64:x=\"-5.AAAA\" quackLevel=\"1\">"
                          "<PARAM id=\"band2_gain\" value=\"-6.5\"/><PARAM id=\"band2_q\" value=\" 2.5e0 \"/></Parameters>");
    p.setStateInformation (m.getData(), (int) m.getSize());

    // The spaces around " 2.5e0 " and its exponent are allowed, as the text as a whole is still
    // one finite number.
    EXPECT_FLOAT_EQ (raw (p, "band2_gain"), -6.5f);
    EXPECT_FLOAT_EQ (raw (p, "band2_q"), 2.5f);
    EXPECT_EQ (p.getQuackLevel(), 1);
    // The attribute keeps its full name and its text, which shows it was neither decoded nor
    // dropped.
    EXPECT_EQ (p.parameters.state.getProperty ("base64:x").toString(), "-5.AAAA");
}

// The reader takes exactly what the program writes, whatever the framework's
// writer may escape, and refuses the rest. The damaged forms include those the
// framework's own XML reader reads past its text on or never returns from.
TEST (StateXml, ReadsWhatTheProgramWritesAndRefusesTheRest)
{
    // Pointer and length are passed separately, so the text can contain zero bytes.
    const auto read = [] (const std::string& xml) { return parseStateXml (xml.data(), xml.size()); };

    // One valid document gathers the accepted variations: single quotes, line breaks, a space
    // before a closing bracket, named, decimal and hexadecimal character references, raw UTF-8 and
    // nested elements.
    const auto tree = read ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters quackLevel='1'>\n"
                            "  <PARAM id=\"a&amp;b&lt;&gt;&quot;&apos;&#10;&#xE9;\" value=\"-1.5\" />text"
                            "<PARAM id=\"\xc3\xa9\"><Inner x=\"1\"/></PARAM></Parameters >\n");
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "Parameters");
    EXPECT_EQ (tree.getProperty ("quackLevel").toString(), "1");
    // The loose "text" between the elements is skipped and does not become a child.
    ASSERT_EQ (tree.getNumChildren(), 2);
    // The reference &#10; becomes a line break, and &#xE9; becomes the same two UTF-8 bytes, c3
    // a9, that the second element contains directly.
    EXPECT_EQ (tree.getChild (0).getProperty ("id").toString(), juce::String::fromUTF8 ("a&b<>\"'\n\xc3\xa9"));
    // Values stay strings in the tree; turning them into numbers is left to later code.
    EXPECT_TRUE (tree.getChild (0).getProperty ("value").isString());
    EXPECT_EQ (tree.getChild (1).getProperty ("id").toString(), juce::String::fromUTF8 ("\xc3\xa9"));
    EXPECT_EQ (tree.getChild (1).getChild (0).getType().toString(), "Inner");

    // The character references probe the limits of Unicode: zero, a surrogate (D800), one past the
    // last code point (10FFFF) and a number too big for 32 bits. Some rows, such as those with
    // CDATA or a DOCTYPE, are legal XML but nothing the program writes. The last row is balanced
    // and is refused for its depth.
    const char* damaged[] = {
        "",
        "<?xml version=\"1.0\"",
        "<Parameters>",
        "<Parameters></Other>",
        "<Parameters/><Second/>",
        "<Parameters a=\"1\"b=\"2\"/>",
        "<Parameters a=1/>",
        "<Parameters a=\"<\"/>",
        "<Parameters a=\"1/>",
        "<Parameters a=\"&unknown;\"/>",
        "<Parameters a=\"&#xA\"/>",
        "<Parameters a=\"&#;\"/>",
        "<Parameters a=\"&#0;\"/>",
        "<Parameters a=\"&#xD800;\"/>",
        "<Parameters a=\"&#x110000;\"/>",
        "<Parameters a=\"&#99999999999;\"/>",
        "<Parameters><?pi x?>text</Parameters>",
        "<Parameters><!-- c -->text</Parameters>",
        "<Parameters><![CDATA[x]]></Parameters>",
        "<!DOCTYPE p [<!ENTITY e \"x\">]><Parameters/>",
        "<1Parameters/>",
        "<a><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></a>",
    };

    for (const auto* xml : damaged)
        EXPECT_FALSE (read (xml).isValid()) << xml;

    // A zero byte ends the text, wherever the length says it ends.
    const std::string withZero ("<Parameters/>\0<junk", 20);
    // The explicit length of 20 keeps the bytes after the zero in the string; without it the
    // string would end at the zero and the test would show nothing. Only the 13 characters before
    // the zero count, and they form a complete element.
    EXPECT_TRUE (read (withZero).isValid());
    // Here the zero falls inside the tag and leaves just "<Param", which is unfinished and must
    // not be completed from the bytes behind it.
    EXPECT_FALSE (read (std::string ("<Param\0eters/>", 15)).isValid());
}
