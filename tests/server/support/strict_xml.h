#pragma once
// A strict XML parser (libxml2, no recovery, no network) for the replies of
// the local API: a reply a client's parser would refuse fails the test.
#include <string>

#include <libxml/parser.h>

namespace kelo::test {

// True when `text` is a well-formed XML document (UTF-8, only characters
// XML allows, entities defined).
inline bool well_formed_xml(const std::string& text)
{
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

}  // namespace kelo::test
