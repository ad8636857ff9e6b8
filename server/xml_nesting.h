#pragma once
// How deep the property tree's XML reader will recurse into a text. The
// reader (rapidxml underneath) recurses once per nested element and has no
// limit of its own: a deep enough text overflows the thread's stack. The
// text is walked here by the reader's own grammar and character tables, so
// that what counts as an element, a comment, a declaration or any other "<!"
// form is decided exactly as the reader decides it.
#include <cstddef>
#include <string_view>

namespace kelo {

// The deepest element nesting the reader reaches in `xml` before it ends or
// finds the text malformed; the walk stops early once the depth is above
// `stop_above`. Like the reader, it ends at a NUL byte.
std::size_t xml_nesting_depth(std::string_view xml, std::size_t stop_above);

// What the reader would make of `xml`, counted without making it: the
// deepest nesting, the elements (an empty one counts as well), and the nodes
// of every kind: elements, attributes, comments, texts and CDATA sections,
// and the declarations, instructions and other "<!" forms the reader reads
// past. The walk stops early once any count is above its own in
// `stop_above`.
struct xml_shape {
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::size_t nodes = 0;
};
xml_shape xml_shape_of(std::string_view xml, const xml_shape& stop_above);

}  // namespace kelo
