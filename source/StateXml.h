#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// Reads the XML of a saved state into a tree: exactly the XML this program
// writes (an optional declaration, then elements with quoted attributes, the
// five named entities and numeric character references), and nothing else.
// Comments, processing instructions, CDATA and DOCTYPEs are refused; text
// between elements is skipped, as the framework's reader turns it into text
// elements the tree leaves out. Attributes stay text.
//
// The state comes from the host, so it is outside input: the framework's own
// XML reader reads past the end of its text on a malformed character reference
// and never returns on an instruction inside an element, and its tree reader
// decodes "base64:" attributes with a length taken from the text.
//
// `text` must be valid UTF-8 and `length` bytes long (a zero byte ends it
// early). Gives an invalid tree for anything else.
juce::ValueTree parseStateXml (const char* text, std::size_t length);
