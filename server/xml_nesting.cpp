#include "server/xml_nesting.h"

#include <boost/property_tree/detail/rapidxml.hpp>

namespace kelo {
namespace {

using tables = boost::property_tree::detail::rapidxml::internal::lookup_tables<0>;

// The walk follows rapidxml's parse with the flags the property tree's
// reader uses (whitespace trimmed and normalised, comments kept, no
// declaration, DOCTYPE or PI nodes). Where the reader would throw, the walk
// ends: the reader gets no deeper than that point either.
class walk {
public:
    walk(std::string_view xml, const xml_shape& stop_above) : xml_(xml), stop_above_(stop_above) {}

    xml_shape shape()
    {
        deepest();
        return {deepest_, elements_, nodes_};
    }

private:
    std::size_t deepest()
    {
        if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) i_ = 3;
        while (true) {
            skip_while(tables::lookup_whitespace);
            const unsigned char c = at(i_);
            if (c == 0) return deepest_;  // the end, or unexpected at depth > 0
            if (c != '<') {
                if (depth_ == 0) return deepest_;  // "expected <"
                // Character data runs to the next '<' (or the end).
                skip_while(tables::lookup_text);
                if (++nodes_ > stop_above_.nodes) return deepest_;
                continue;
            }
            if (depth_ > 0 && at(i_ + 1) == '/') {
                i_ += 2;
                skip_while(tables::lookup_node_name);
                skip_while(tables::lookup_whitespace);
                if (at(i_) != '>') return deepest_;
                ++i_;
                --depth_;
                continue;
            }
            ++i_;
            if (!node()) return deepest_;
            if (depth_ > stop_above_.depth || elements_ > stop_above_.elements || nodes_ > stop_above_.nodes)
                return deepest_;
        }
    }

    unsigned char at(std::size_t i) const { return i < xml_.size() ? static_cast<unsigned char>(xml_[i]) : 0; }

    void skip_while(const unsigned char (&table)[256])
    {
        while (table[at(i_)]) ++i_;
    }

    bool looking_at(std::string_view s) const
    {
        for (std::size_t k = 0; k < s.size(); ++k)
            if (at(i_ + k) != static_cast<unsigned char>(s[k])) return false;
        return true;
    }

    // Moves past the next `end`; false at the end of the text.
    bool skip_past(std::string_view end)
    {
        while (!looking_at(end)) {
            if (at(i_) == 0) return false;
            ++i_;
        }
        i_ += end.size();
        return true;
    }

    // One node after its '<'; false where the reader throws.
    bool node()
    {
        ++nodes_;
        const unsigned char c = at(i_);
        if (c == '?') {
            ++i_;
            const bool declaration = (at(i_) | 0x20) == 'x' && (at(i_ + 1) | 0x20) == 'm' &&
                                     (at(i_ + 2) | 0x20) == 'l' && tables::lookup_whitespace[at(i_ + 3)];
            if (declaration) i_ += 4;
            return skip_past("?>");
        }
        if (c == '!') {
            if (at(i_ + 1) == '-' && at(i_ + 2) == '-') {
                i_ += 3;
                return skip_past("-->");
            }
            if (at(i_ + 1) == '[' && looking_at("![CDATA[")) {
                i_ += 8;
                return skip_past("]]>");
            }
            if (looking_at("!DOCTYPE") && tables::lookup_whitespace[at(i_ + 8)]) {
                i_ += 9;
                return doctype();
            }
            // Any other "<!" form ends at the first '>'.
            ++i_;
            return skip_past(">");
        }
        return element();
    }

    bool doctype()
    {
        while (at(i_) != '>') {
            if (at(i_) == 0) return false;
            if (at(i_) != '[') {
                ++i_;
                continue;
            }
            ++i_;
            for (int brackets = 1; brackets > 0; ++i_) {
                if (at(i_) == '[') ++brackets;
                else if (at(i_) == ']') --brackets;
                else if (at(i_) == 0) return false;
            }
        }
        ++i_;
        return true;
    }

    bool element()
    {
        const std::size_t name = i_;
        skip_while(tables::lookup_node_name);
        if (i_ == name) return false;
        skip_while(tables::lookup_whitespace);
        while (tables::lookup_attribute_name[at(i_)]) {
            skip_while(tables::lookup_attribute_name);
            skip_while(tables::lookup_whitespace);
            if (at(i_) != '=') return false;
            ++i_;
            skip_while(tables::lookup_whitespace);
            const unsigned char quote = at(i_);
            if (quote != '\'' && quote != '"') return false;
            ++i_;
            skip_while(quote == '"' ? tables::lookup_attribute_data_2 : tables::lookup_attribute_data_1);
            if (at(i_) != quote) return false;
            ++i_;
            skip_while(tables::lookup_whitespace);
            // Each attribute is a node of its own, and may be many.
            if (++nodes_ > stop_above_.nodes) return false;
        }
        ++elements_;
        if (at(i_) == '>') {
            ++i_;
            if (++depth_ > deepest_) deepest_ = depth_;
            return true;
        }
        if (at(i_) != '/' || at(i_ + 1) != '>') return false;
        i_ += 2;
        // An empty element is one level deeper in the tree all the same.
        if (depth_ + 1 > deepest_) deepest_ = depth_ + 1;
        return true;
    }

    std::string_view xml_;
    xml_shape stop_above_;
    std::size_t elements_ = 0;
    std::size_t nodes_ = 0;
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;
};

}  // namespace

std::size_t xml_nesting_depth(std::string_view xml, std::size_t stop_above)
{
    constexpr std::size_t unbounded = static_cast<std::size_t>(-1);
    return xml_shape_of(xml, {stop_above, unbounded, unbounded}).depth;
}

xml_shape xml_shape_of(std::string_view xml, const xml_shape& stop_above)
{
    return walk(xml, stop_above).shape();
}

}  // namespace kelo
