// The XML documents a receiver describes itself with: status, definition,
// configuration, and everything, built from its parameters and role bits.
#pragma once

#include <cstdio>
#include <string>

#include "receiver/Receiver.h"

class TiXmlDocument;

enum class XmlDocumentKind { Status, Definition, Configuration, Everything };

// Appends the document's root element to `doc`.
void buildXmlDocument(Receiver& r, XmlDocumentKind kind, TiXmlDocument* doc);
// Writes the document to a file or prints it to a stream; 0 in every case.
int writeXmlDocument(Receiver& r, XmlDocumentKind kind, const std::string& fileName);
int printXmlDocument(Receiver& r, XmlDocumentKind kind, std::FILE* out);

// The named forms of the three forms above.
inline void statusToXML(Receiver& r, TiXmlDocument* doc) { buildXmlDocument(r, XmlDocumentKind::Status, doc); }
inline int statusToXML(Receiver& r, std::FILE* out) { return printXmlDocument(r, XmlDocumentKind::Status, out); }
inline int statusToXML(Receiver& r, const std::string& f) { return writeXmlDocument(r, XmlDocumentKind::Status, f); }
inline void definitionToXML(Receiver& r, TiXmlDocument* doc) { buildXmlDocument(r, XmlDocumentKind::Definition, doc); }
inline void configToXML(Receiver& r, TiXmlDocument* doc) { buildXmlDocument(r, XmlDocumentKind::Configuration, doc); }
inline void toXML(Receiver& r, TiXmlDocument* doc) { buildXmlDocument(r, XmlDocumentKind::Everything, doc); }
