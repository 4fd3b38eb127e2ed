// Reading an XML file safely: only a regular file of sane size and nesting
// is handed to the parser.
#pragma once

#include <string>

class TiXmlDocument;

// Parses `path` into `doc`. False with a reason when the file is not a
// regular file, larger than kMaxXmlBytes, nested deeper than kMaxXmlDepth,
// has an element with more than kMaxXmlAttributes attributes (the parser's
// handling of attributes grows with the square of their number), or is not
// well-formed XML.
bool loadXmlFile(TiXmlDocument& doc, const std::string& path, std::string& reason);
// The printer's output of `doc`, byte for byte what it writes to a file.
bool printXml(TiXmlDocument& doc, std::string& text);

// The same checks and parsing of a document already in memory.
bool parseXmlText(TiXmlDocument& doc, const std::string& text, std::string& reason);

constexpr long kMaxXmlBytes = 4L * 1024 * 1024;
constexpr int kMaxXmlDepth = 64;
constexpr int kMaxXmlAttributes = 64;  // the documents need fewer than 20
