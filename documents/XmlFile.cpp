#include "documents/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tinyxml.h>

namespace {

// The deepest element nesting of an XML text, counted cheaply from its tags
// (comments, declarations and CDATA are not elements; an empty-element tag
// opens nothing).
int nestingDepth(const std::string& text) {
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '<' || i + 1 >= text.size()) continue;
        const char next = text[i + 1];
        if (next == '!' || next == '?') continue;
        if (next == '/') {
            if (depth > 0) --depth;
            continue;
        }
        size_t close = text.find('>', i);
        if (close == std::string::npos) break;
        if (text[close - 1] != '/') deepest = std::max(deepest, ++depth);
        i = close;
    }
    return deepest;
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
    if (nestingDepth(text) > kMaxXmlDepth) {
        reason = "nested too deeply";
        return false;
    }
    doc.Parse(text.c_str());
    if (doc.Error() || doc.RootElement() == nullptr) {
        reason = std::string("not well-formed XML (") + (doc.Error() ? doc.ErrorDesc() : "no element") + ")";
        return false;
    }
    return true;
}
