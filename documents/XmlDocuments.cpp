#include "documents/XmlDocuments.h"

#include "documents/XmlFile.h"
#include "link/Files.h"

#include <tinyxml.h>

#include "link/Text.h"

namespace {

// The role bit is tested in the second pass alone; identifiers are written whatever their role.
struct Shape {
    const char* root;
    bool timeStamp;
    bool onlySet;          // leave out parameters whose current holder is unset
    uint16_t role;         // role bit of step 2; 0: every parameter
};

Shape shapeOf(XmlDocumentKind kind) {
    switch (kind) {
    case XmlDocumentKind::Status: return {"RECEIVER_STATUS", true, false, attr::STATUS};
    case XmlDocumentKind::Definition: return {"RECEIVER_DEFINITION", false, true, attr::DEFINITION};
    case XmlDocumentKind::Configuration: return {"RECEIVER_CONFIGURATION", false, true, attr::CONFIG};
    case XmlDocumentKind::Everything: return {"RECEIVER", true, true, 0};
    }
    return {"RECEIVER", true, true, 0};
}

// InsertEndChild stores a copy of the node it is given, so the text has to go into the element
// before the element goes into the root.
void addValue(TiXmlElement& root, Receiver& r, ReceiverParameter p) {
    TiXmlElement e(r.enumToString(ALL_PARAMETERS, p));
    TiXmlText value(r.getParameter(p, CURRENT_SET)->asString());
    e.InsertEndChild(value);
    root.InsertEndChild(e);
}

// Index is the table row, so skipped rows leave gaps: with row 1 unset, the entries carry 0, 2 and
// so on. The list element is added even when no row qualifies.
void addCaPrograms(TiXmlElement& root, Receiver& r) {
    TiXmlElement list("CA_PROGRAM_STATUS_LIST");
    for (int i = 0; i < r.getParameter(SIZE_CA_PROGRAM_LIST, CURRENT_SET)->asShort(); ++i) {
        const ParameterValue* status = r.getIndexedParameter(CA_PROGRAM_STATUS, i, CURRENT_SET);
        if (!status->isSet()) continue;
        int program = 0;
        if (r.hasParameter(CA_PROGRAM_NUMBER))
            program = r.getIndexedParameter(CA_PROGRAM_NUMBER, i, CURRENT_SET)->asShort();
        else if (r.hasParameter(VPROGRAM_NUMBER))
            program = r.getIndexedParameter(VPROGRAM_NUMBER, i, CURRENT_SET)->asShort();
        if (program == 0) continue;
        TiXmlElement entry("CA_PROGRAM_STATUS");
        entry.SetAttribute("Index", i);
        TiXmlElement number("PROGRAM_NUMBER"), text("PROGRAM_STATUS");
        number.InsertEndChild(TiXmlText(std::to_string(program)));
        text.InsertEndChild(TiXmlText(status->asString()));
        entry.InsertEndChild(number);
        entry.InsertEndChild(text);
        list.InsertEndChild(entry);
    }
    root.InsertEndChild(list);
}

}  // namespace

void buildXmlDocument(Receiver& r, XmlDocumentKind kind, TiXmlDocument* doc) {
    const Shape shape = shapeOf(kind);
    TiXmlElement root(shape.root);
    if (shape.timeStamp) root.SetAttribute("TIME_STAMP", timestamp());
    auto set = [&](ReceiverParameter p) { return r.getParameter(p, CURRENT_SET)->isSet(); };
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        if (r.hasParameter(p) && r.parameterIsIdentifier(p) && (!shape.onlySet || set(p))) addValue(root, r, p);
    }
    for (int i = 0; i < MAX_RECEIVER_PARAM; ++i) {
        auto p = static_cast<ReceiverParameter>(i);
        // Indexed parameters are left out because addValue reads a single value per parameter.
        if (!r.hasParameter(p) || r.parameterIsIdentifier(p) || r.parameterIsIndexed(p)) continue;
        if (shape.role != 0 && (r.attributeWord(p) & shape.role) == 0) continue;
        if (shape.onlySet && !set(p)) continue;
        addValue(root, r, p);
    }
    if (kind == XmlDocumentKind::Status && r.hasParameter(SIZE_CA_PROGRAM_LIST) && r.hasParameter(CA_PROGRAM_STATUS))
        addCaPrograms(root, r);
    // The root is copied here, so it must be complete by now; a later change to the local element
    // would not reach the document.
    doc->InsertEndChild(root);
}

int writeXmlDocument(Receiver& r, XmlDocumentKind kind, const std::string& fileName) {
    TiXmlDocument doc;
    buildXmlDocument(r, kind, &doc);
    std::string text, error;
    return printXml(doc, text) && files::writeAtomically(fileName, text, error) ? 0 : -1;
}

int printXmlDocument(Receiver& r, XmlDocumentKind kind, std::FILE* out) {
    TiXmlDocument doc;
    buildXmlDocument(r, kind, &doc);
    doc.SaveFile(out);
    std::fflush(out);
    return 0;
}
