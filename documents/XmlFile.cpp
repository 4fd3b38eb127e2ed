#include "documents/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tinyxml.h>

namespace {

// What the parser would have to hold, measured cheaply before parsing: the
// deepest element nesting and the most attributes of one element (comments,
// declarations and CDATA are not elements; an empty-element tag opens
// nothing; quoted values may hold anything but their quote).
struct Shape {
    // The root counts as level 1; an empty-element tag adds no level, so a root holding just such
    // tags measures 1.
    int depth = 0;
    int attributes = 0;
};

Shape shapeOf(const std::string& text) {
    Shape shape;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '<' || i + 1 >= text.size()) continue;
        const char next = text[i + 1];
        if (next == '!' || next == '?') continue;
        if (next == '/') {
            if (depth > 0) --depth;
            continue;
        }
        int attributes = 0;
        char quote = 0;
        size_t end = i + 1;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            // Inside quotes only the matching quote matters, so an equals sign or a closing
            // bracket in a value neither adds an attribute nor ends the tag.
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                ++attributes;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= text.size()) break;
        shape.attributes = std::max(shape.attributes, attributes);
        if (text[end - 1] != '/') shape.depth = std::max(shape.depth, ++depth);
        i = end;
    }
    return shape;
}

}  // namespace

bool loadXmlFile(TiXmlDocument& doc, const std::string& path, std::string& reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot be opened (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return false;
    }
    if (info.st_size > kMaxXmlBytes) {
        ::close(fd);
        reason = "larger than 4 MiB";
        return false;
    }
    std::string text;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        if (static_cast<long>(text.size()) > kMaxXmlBytes) break;
    }
    ::close(fd);
    if (n < 0 || static_cast<long>(text.size()) > kMaxXmlBytes) {
        reason = "cannot be read";
        return false;
    }
    return parseXmlText(doc, text, reason);
}

bool printXml(TiXmlDocument& doc, std::string& text) {
    char* bytes = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&bytes, &size);
    if (out == nullptr) return false;
    const bool ok = doc.SaveFile(out);
    std::fclose(out);
    if (ok) text.assign(bytes, size);
    std::free(bytes);
    return ok;
}

bool parseXmlText(TiXmlDocument& doc, const std::string& text, std::string& reason) {
    if (static_cast<long>(text.size()) > kMaxXmlBytes) {
        reason = "larger than 4 MiB";
        return false;
    }
    const Shape shape = shapeOf(text);
    if (shape.depth > kMaxXmlDepth) {
        reason = "nested too deeply";
        return false;
    }
    if (shape.attributes > kMaxXmlAttributes) {
        reason = "an element has more than " + std::to_string(kMaxXmlAttributes) + " attributes";
        return false;
    }
    doc.Parse(text.c_str());
    if (doc.Error() || doc.RootElement() == nullptr) {
        reason = std::string("not well-formed XML (") + (doc.Error() ? doc.ErrorDesc() : "no element") + ")";
        return false;
    }
    return true;
}
