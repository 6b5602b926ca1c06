// Checks of the fuzz targets on the documents the library prints: XML that
// parses (namespaces included) and JSON that is valid RFC 8259 text.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace qel_fuzz {

// Counts libxml2's errors, but for a namespace name that is no valid URI:
// the metadata's namespaces are written as they are, and a namespace name
// is only meant to be one.
inline void count_xml_error(void *errors, xmlErrorPtr error) {
    if (error && error->level >= XML_ERR_ERROR && error->code != XML_WAR_NS_URI &&
        error->code != XML_WAR_NS_URI_RELATIVE)
        ++*static_cast<int *>(errors);
}

// Whether text is one well-formed XML document whose prefixes are declared.
inline bool xml_well_formed(std::string_view text) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) return true;  // no memory to tell: not the library's fault
    int errors = 0;
    // The handler holds the address of a local counter, so it is unset right after the parse;
    // otherwise libxml2 would keep a pointer to a dead stack variable.
    xmlSetStructuredErrorFunc(&errors, count_xml_error);
    // The length is passed along, so text needs no terminating NUL. XML_PARSE_HUGE lifts the
    // parser's built-in size and depth limits, which would otherwise reject large but well-formed
    // documents.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), "out.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    // An undeclared prefix is a namespace error that leaves wellFormed set and still yields a
    // document, so only the counter catches it. The flag must be read before the context is freed.
    bool ok = doc && ctxt->wellFormed && errors == 0;
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return ok;
}

// A strict JSON reader that only tells whether the text is valid; with
// unique_members, an object that names a member twice is not.
class json_checker {
public:
    json_checker(std::string_view text, bool unique_members) : text_(text), unique_(unique_members) {}

    // Works once per checker: at_ is not rewound, so a second call would start where the first one
    // stopped.
    bool valid() {
        skip_blanks();
        if (!value(0)) return false;
        skip_blanks();
        return at_ == text_.size();
    }

private:
    // Bounds the recursion of value(), object() and array(). The outermost value has depth 0, so
    // 513 nested empty arrays pass and 514 do not.
    static constexpr int max_depth = 512;

    bool more() const { return at_ < text_.size(); }
    // The end of the text reads as '\0', which no grammar rule accepts, so callers can test a
    // character without checking for the end first.
    char peek() const { return more() ? text_[at_] : '\0'; }
    void skip_blanks() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) at_++;
    }
    bool take(char c) {
        if (peek() != c) return false;
        at_++;
        return true;
    }
    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    bool value(int depth) {
        if (depth > max_depth) return false;
        switch (peek()) {
        case '{': return object(depth);
        case '[': return array(depth);
        case '"': return string(nullptr);
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        // The end of the text and stray characters also land here and fail for want of a digit.
        default: return number();
        }
    }

    bool object(int depth) {
        at_++;
        skip_blanks();
        if (take('}')) return true;
        std::set<std::string> names;
        for (;;) {
            std::string name;
            if (!string(&name)) return false;
            // The set belongs to one object, so a nested object may reuse a name of its parent.
            if (unique_ && !names.insert(name).second) return false;
            skip_blanks();
            if (!take(':')) return false;
            skip_blanks();
            if (!value(depth + 1)) return false;
            skip_blanks();
            if (take('}')) return true;
            if (!take(',')) return false;
            // A name must follow the comma, so {"a":1,} fails when string() meets the brace.
            skip_blanks();
        }
    }

    bool array(int depth) {
        at_++;
        skip_blanks();
        if (take(']')) return true;
        for (;;) {
            if (!value(depth + 1)) return false;
            skip_blanks();
            if (take(']')) return true;
            if (!take(',')) return false;
            skip_blanks();
        }
    }

    bool digits() {
        size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') at_++;
        return at_ > start;
    }

    bool number() {
        take('-');
        // A leading zero stands alone: in 01 only the 0 is taken, and the caller then rejects the
        // 1 left over.
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    // One UTF-8 sequence at at_, no overlong forms nor surrogates.
    bool utf8() {
        auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
        unsigned char lead = byte(0);
        // The lead byte's high bits give the length; a continuation byte such as 0x80 matches no
        // case and gets 0, which is rejected.
        size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (n == 0 || at_ + n > text_.size()) return false;
        uint32_t cp = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t i = 1; i < n; i++) {
            if ((byte(i) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(i) & 0x3F);
        }
        // Smallest code point for each length, indexed by n. C0 AF decodes to 0x2F, below 0x80, so
        // it is overlong; E2 82 AC gives 0x20AC and passes.
        static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        at_ += n;
        return true;
    }

    bool string(std::string *out) {
        if (!take('"')) return false;
        size_t start = at_;
        while (more()) {
            char c = peek();
            if (c == '"') {
                // The name is copied as spelled, escapes undecoded, so unique_ compares spellings.
                if (out) out->assign(text_.substr(start, at_ - start));
                at_++;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                at_++;
                char e = peek();
                if (e == 'u') {
                    at_++;
                    // Text that ends early yields '\0' from peek(), which is no hex digit, so the
                    // loop cannot run past the end.
                    for (int i = 0; i < 4; i++, at_++)
                        if (!std::isxdigit(static_cast<unsigned char>(peek()))) return false;
                    continue;
                }
                if (!e || std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
                at_++;
                continue;
            }
            if (!utf8()) return false;
        }
        return false;
    }

    // Not owned: the characters must outlive the checker.
    std::string_view text_;
    bool unique_;
    // Never exceeds text_.size(), since each step follows a matched character or a length check;
    // substr() in word() relies on this, as it throws beyond the end.
    size_t at_ = 0;
};

inline bool json_valid(std::string_view text, bool unique_members) {
    return json_checker(text, unique_members).valid();
}

}  // namespace qel_fuzz
